#!/usr/bin/env bash
# Builds the benchmarks (bench/) in Release in their own build folder and
# runs them: the mail decoder, the settings and string lists, the
# database work of the layer beside the same work done with the client
# library by hand, with SOCI's Firebird backend and with Qt's QIBASE driver,
# on the Firebird server the tests use and on the embedded engine ("Local"),
# the converter's import of generated mails beside the same by hand, its
# TOA5 export beside a plain read of its rows and the server's own update of
# them, and one cycle on a table with a long history of exported values
# beside one on an empty table. A full run repeats each benchmark and ends
# with tables: the medians of wall and own CPU time of each contender and
# their ratios to the client library by hand; the export against the read,
# its floor (read and update) and their growth with the values; the cycle
# on the history against the empty table; and the instructions counted
# (callgrind) of the fetch and the import, at the same sizes, against raw,
# and of the case-insensitive locates and filter over ASCII and Latin-1
# names (NoCase...: the buffer's search and the filter's test alone) and of
# the locates of a text key that is missing or in the middle (KeyLocate...).
# Program/<who>/<mails> runs the real program (offscreen) for one whole
# cycle of the generated mails from the checkout's Dovecot, on the server
# and on the embedded engine (ProgramLocal), its memo shown; its count runs
# the program under callgrind and tells the cycle's instructions, its
# import's (TfrmMain::StoreMails: connect, mails, disconnect) and its
# memo's, beside the raw client API's import of the same values
# (ImportCycle/raw). LUMBRO_BENCH_CYCLE_MAILS sets the number of mails of
# the import benchmarks (1,000).
# LUMBRO_BENCH_EXPORT_VALUES sets the number of values of the export
# benchmarks (100,000 and 1,000,000).
# The repetitions of all benchmarks run in random order, so that a load
# that comes and goes on a shared machine meets every contender alike.
# The server is the one of the checkout's own (scripts/services.sh), and
# the embedded engine keeps its locks in the services' lock folder
# (FIREBIRD_LOCK) and reads their configuration (FIREBIRD: programs share
# a database file, as for scripts/run.sh). The history's table (ten million rows unless
# LUMBRO_BENCH_HISTORY_ROWS says otherwise) is built once on the server and
# kept for later runs.
# Arguments go to the benchmark program (Google Benchmark flags, e.g.
# --benchmark_filter=Fetch).
# With --smoke first, every benchmark runs once at its smallest size, so
# that they keep building and working: what CI does. A smoke run needs no
# Release build; it uses the test build folder (build/, as scripts/test.sh
# leaves it), so only the benchmarks themselves are compiled.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="${LUMBRO_BUILD_JOBS:-$(nproc)}"
REPETITIONS="${LUMBRO_BENCH_REPETITIONS:-5}"

if [ -z "${LUMBRO_BENCH_SERVICES:-}" ]; then
  # The contenders' libraries (SOCI's headers need Boost's).
  bench_packages=(libsoci-dev libsoci-firebird4.0 libboost-dev libqt6sql6-ibase qt6-base-dev valgrind)
  missing=()
  for p in "${bench_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ "${#missing[@]}" -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then apt_get=(apt-get); else apt_get=(sudo apt-get); fi
    "${apt_get[@]}" update -qq
    DEBIAN_FRONTEND=noninteractive "${apt_get[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  fi
  bash "$ROOT/scripts/deps.sh"
  # The rest runs with the Firebird server and Dovecot of the checkout's
  # own, as the tests use them: started here when they do not run, and then
  # stopped again at the end.
  LUMBRO_BENCH_SERVICES=1 exec bash "$ROOT/scripts/services.sh" run -- bash "${BASH_SOURCE[0]}" "$@"
fi

args=()
extra=()
smoke=0
if [ "${1:-}" = "--smoke" ]; then
  shift
  smoke=1
  args+=(--lumbro_smoke)
  BUILD="${LUMBRO_BUILD_DIR:-$ROOT/build}"
  TYPE=RelWithDebInfo
else
  BUILD="${LUMBRO_BENCH_BUILD_DIR:-$ROOT/build-bench}"
  TYPE=Release
  extra=(-DLUMBRO_BUILD_TESTS=OFF)
  args+=(--benchmark_repetitions="$REPETITIONS" --benchmark_report_aggregates_only=true
    --benchmark_enable_random_interleaving=true)
fi

cleanup() { rm -f "${results:-}" "${counts:-}"; rm -rf "${grinds:-}"; }
trap cleanup EXIT

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE="$TYPE" -DLUMBRO_BUILD_BENCHMARKS=ON "${extra[@]}" >/dev/null
cmake --build "$BUILD" -j"$JOBS" --target lumbro_bench
results="$(mktemp)"
counts="$(mktemp)"
grinds="$(mktemp -d)"
"$BUILD/bench/lumbro_bench" "${args[@]}" --benchmark_out="$results" --benchmark_out_format=json "$@"

# Instructions of the fetch and the import, counted by callgrind inside
# the timed work only, one run each: "name instructions" lines. A smoke
# run counts one fetch at its small size, so that the counting keeps
# working; LUMBRO_BENCH_COUNT=0 leaves the counting out of a full run.
count_instructions() {
  local name="$1" flags=("${@:2}") out
  out="$(mktemp)"
  if valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
      "$BUILD/bench/lumbro_bench" "${flags[@]}" --benchmark_filter="^$name/" >/dev/null 2>&1; then
    awk -v n="$name" '/^totals:/ { print n, $2 }' "$out" >>"$counts"
  else
    echo "bench.sh: counting the instructions of $name failed" >&2
    rm -f "$out"
    return 1
  fi
  rm -f "$out"
}
if [ "$smoke" = 1 ]; then
  count_instructions Fetch/lumbro --lumbro_smoke
  grep -q "^Fetch/lumbro [0-9]" "$counts" || { echo "bench.sh: no instructions counted" >&2; exit 1; }
  # Every benchmark must have run without an error.
  if grep -q '"error_occurred": true' "$results"; then
    echo "bench.sh: a benchmark failed" >&2
    exit 1
  fi
  exit 0
fi
# The real program's cycle under callgrind (the benchmark starts it so):
# "name instructions" lines for the whole cycle, its import and its memo
# (the lines added and the window messages run).
count_program() {
  local work="$1" mails="$2" out="$grinds/$1" annotated
  if ! LUMBRO_BENCH_CALLGRIND_OUT="$out" "$BUILD/bench/lumbro_bench" --lumbro_count \
      --benchmark_filter="^$work/lumbro/$mails/" >/dev/null 2>&1 || [ ! -s "$out" ]; then
    echo "bench.sh: counting the instructions of $work failed" >&2
    return 1
  fi
  awk -v n="$work/lumbro" '/^totals:/ { print n "-cycle", $2 }' "$out" >>"$counts"
  annotated="$(callgrind_annotate --inclusive=yes --threshold=100 "$out" 2>/dev/null)"
  # The inclusive count of the first function whose name holds the text (0: none).
  inclusive() {
    printf '%s\n' "$annotated" |
      awk -v f="$1" 'index($0, f) && !found { gsub(/,/, "", $1); print $1; found = 1 } END { if (!found) print 0 }'
  }
  echo "$work/lumbro-import $(inclusive 'TfrmMain::StoreMails(')" >>"$counts"
  echo "$work/lumbro-memo $(( $(inclusive 'TMemoLines::Add(') + $(inclusive 'TMemoLines::ProcessMessages(') ))" >>"$counts"
}
if [ "${LUMBRO_BENCH_COUNT:-1}" != 0 ]; then
  for work in Fetch FetchLocal; do
    for who in raw lumbro soci qt; do count_instructions "$work/$who" --lumbro_count || true; done
  done
  for work in ImportCycle ImportCycleLocal; do
    for who in raw lumbro; do count_instructions "$work/$who" --lumbro_count || true; done
  done
  count_instructions Memo/lumbro --lumbro_count || true
  for work in NoCaseLocate NoCasePartial NoCaseFilter NoCaseLocates; do
    for who in ascii latin1; do count_instructions "$work/$who" --lumbro_count || true; done
  done
  # The key locates at the size where the rows' share shows (one line each).
  for name in KeyLocateMiss/binary/100000 KeyLocateMiss/nocase/1000 KeyLocateHit/binary/100000; do
    count_instructions "$name" --lumbro_count || true
  done
  count_program Program "${LUMBRO_BENCH_CYCLE_MAILS:-1000}" || true
  count_program ProgramLocal "${LUMBRO_BENCH_CYCLE_MAILS:-1000}" || true
fi

# The table: one line for each work and contender (medians, milliseconds),
# time ratios to the raw client API (below 1 is faster than by hand). Then
# the TOA5 export beside the plain read of its rows: ratios to the read,
# and the growth of each from the smaller to the larger number of values.
echo
awk '
  function ms(v, unit) {
    if (unit == "ns") return v / 1e6
    if (unit == "us") return v / 1e3
    if (unit == "s") return v * 1e3
    return v
  }
  function value(line) { sub(/^[^:]*: */, "", line); sub(/,$/, "", line); gsub(/"/, "", line); return line }
  /"name":/ { name = value($0); real = ""; cpu_ = ""; child = "" }
  /"child_cpu_ms":/ { child = value($0) }
  /"real_time":/ { real = value($0) }
  /"cpu_time":/ { cpu_ = value($0) }
  /"time_unit":/ {
    if (name ~ /^Export\/[a-z]+\/[0-9]+_median$/) {
      split(name, p, "/"); sub(/_median$/, "", p[3])
      n = p[3] + 0; who = p[2]; unit = value($0)
      xwall[n, who] = ms(real, unit); xcpu[n, who] = ms(cpu_, unit)
      if (!(n in xseen)) { xseen[n] = 1; sizes[++ns] = n }
      next
    }
    if (name ~ /^History\/[a-z]+\/[0-9]+_median$/) {
      split(name, p, "/"); sub(/_median$/, "", p[3])
      n = p[3] + 0; who = p[2]; unit = value($0)
      hwall[who, n] = ms(real, unit); hcpu[who, n] = ms(cpu_, unit)
      if (n > 0) hrows = n
      if (!(who in hseen)) { hseen[who] = 1; hwho[++nh] = who }
      next
    }
    if (name ~ /^(Program|ProgramLocal)\/[a-z]+\/[0-9]+\/manual_time_median$/) {
      split(name, p, "/")
      pwork = p[1]; n = p[3] + 0; unit = value($0)
      pwall[pwork, n] = ms(real, unit); pcpu[pwork, n] = child
      if (!((pwork, n) in pseen)) { pseen[pwork, n] = 1; pnames[++np] = pwork SUBSEP n }
      next
    }
    if (name !~ /^(Insert|Fetch|FetchLocal|Import|ImportCycle|ImportCycleLocal)\/[a-z]+\/[0-9]+_median$/) next
    split(name, p, "/"); sub(/_median$/, "", p[3])
    work = p[1] " " p[3]; who = p[2]; unit = value($0)
    wall[work, who] = ms(real, unit); cpu[work, who] = ms(cpu_, unit)
    if (!(work in seen)) { seen[work] = 1; works[++nw] = work }
  }
  END {
    if (nw > 0) printf "%-15s %-8s %12s %12s %10s %10s\n", "work", "who", "wall ms", "CPU ms", "wall/raw", "CPU/raw"
    order[1] = "raw"; order[2] = "lumbro"; order[3] = "soci"; order[4] = "qt"
    for (w = 1; w <= nw; ++w) {
      work = works[w]
      for (o = 1; o <= 4; ++o) {
        who = order[o]
        if (!((work, who) in wall)) continue
        rw = wall[work, "raw"]; rc = cpu[work, "raw"]
        printf "%-15s %-8s %12.1f %12.1f %10s %10s\n", work, who, wall[work, who], cpu[work, who],
               (rw > 0 ? sprintf("%.2f", wall[work, who] / rw) : "-"),
               (rc > 0 ? sprintf("%.2f", cpu[work, who] / rc) : "-")
      }
    }
    if (np > 0) {
      printf "%s%-15s %-8s %12s %12s %14s %14s\n", (nw > 0 ? "\n" : ""), "program", "mails", "wall ms",
             "child CPU ms", "wall - empty", "CPU - empty"
      for (i = 1; i <= np; ++i) {
        split(pnames[i], q, SUBSEP); pw = q[1]; n = q[2] + 0
        e = ((pw, 0) in pwall)
        printf "%-15s %-8d %12.1f %12.1f %14s %14s\n", pw, n, pwall[pw, n], pcpu[pw, n],
               (e && n > 0 ? sprintf("%.1f", pwall[pw, n] - pwall[pw, 0]) : "-"),
               (e && n > 0 ? sprintf("%.1f", pcpu[pw, n] - pcpu[pw, 0]) : "-")
      }
    }
    if (nh > 0) {
      printf "%s%-15s %-8s %12s %12s %10s %10s\n", (nw > 0 ? "\n" : ""), "cycle", "index", "wall ms", "CPU ms",
             "wall/empty", "CPU/empty"
      for (i = 1; i <= nh; ++i) {
        who = hwho[i]
        for (o = 1; o <= 2; ++o) {
          n = (o == 1 ? 0 : hrows)
          if (!((who, n) in hwall)) continue
          ew = hwall[who, 0]; ec = hcpu[who, 0]
          printf "%-15s %-8s %12.1f %12.1f %10s %10s\n", (n == 0 ? "empty table" : n " rows"), who, hwall[who, n],
                 hcpu[who, n], (ew > 0 ? sprintf("%.2f", hwall[who, n] / ew) : "-"),
                 (ec > 0 ? sprintf("%.2f", hcpu[who, n] / ec) : "-")
        }
      }
    }
    if (ns == 0) exit
    printf "%s%-15s %-8s %12s %12s %10s %10s %10s\n", (nw > 0 || nh > 0 ? "\n" : ""), "export", "who", "wall ms",
           "CPU ms", "wall/read", "CPU/read", "wall/floor"
    for (i = 1; i <= ns; ++i) {
      n = sizes[i]
      floor_ = ((n, "read") in xwall && (n, "update") in xwall) ? xwall[n, "read"] + xwall[n, "update"] : 0
      for (o = 1; o <= 3; ++o) {
        who = (o == 1 ? "read" : o == 2 ? "update" : "lumbro")
        if (!((n, who) in xwall)) continue
        rw = xwall[n, "read"]; rc = xcpu[n, "read"]
        printf "%-15s %-8s %12.1f %12.1f %10s %10s %10s\n", "Export " n, who, xwall[n, who], xcpu[n, who],
               (rw > 0 ? sprintf("%.2f", xwall[n, who] / rw) : "-"),
               (rc > 0 ? sprintf("%.2f", xcpu[n, who] / rc) : "-"),
               (who == "lumbro" && floor_ > 0 ? sprintf("%.2f", xwall[n, who] / floor_) : "-")
      }
    }
    if (ns < 2) exit
    lo = sizes[1]; hi = sizes[ns]
    for (o = 1; o <= 2; ++o) {
      who = (o == 1 ? "read" : "lumbro")
      if (!((lo, who) in xwall) || !((hi, who) in xwall) || xwall[lo, who] <= 0 || xcpu[lo, who] <= 0) continue
      printf "growth %s from %d to %d values (x%.0f): wall x%.2f, CPU x%.2f\n", who, lo, hi, hi / lo,
             xwall[hi, who] / xwall[lo, who], xcpu[hi, who] / xcpu[lo, who]
    }
  }' "$results"

# The instructions counted, against the client library by hand.
if [ -s "$counts" ]; then
  echo
  awk '
    { split($1, p, "/"); work = p[1]; who = p[2]; n[work, who] = $2
      if (!(work in seen)) { seen[work] = 1; works[++nw] = work }
      if (!((work, who) in seenwho)) { seenwho[work, who] = 1; whos[work] = whos[work] " " who } }
    END {
      # The import of the program against the raw import of the same values.
      if (("Program", "lumbro-import") in n) n["Program", "raw"] = n["ImportCycle", "raw"]
      if (("ProgramLocal", "lumbro-import") in n) n["ProgramLocal", "raw"] = n["ImportCycleLocal", "raw"]
      printf "%-17s %-14s %16s %10s\n", "instructions", "who", "counted", "per raw"
      order[1] = "raw"; order[2] = "lumbro"; order[3] = "soci"; order[4] = "qt"
      order[5] = "lumbro-cycle"; order[6] = "lumbro-import"; order[7] = "lumbro-memo"
      for (o = 1; o <= 7; ++o) ordered[order[o]] = 1
      for (w = 1; w <= nw; ++w) {
        for (o = 1; o <= 7; ++o) {
          who = order[o]
          if (!((works[w], who) in n)) continue
          r = (who == "lumbro-cycle" || who == "lumbro-memo") ? 0 : n[works[w], "raw"]
          printf "%-17s %-14s %16.0f %10s\n", works[w], who, n[works[w], who], (r > 0 ? sprintf("%.3f", n[works[w], who] / r) : "-")
        }
        # Works without a raw contender (the searches): each as counted.
        k = split(whos[works[w]], others, " ")
        for (o = 1; o <= k; ++o)
          if (!(others[o] in ordered)) printf "%-17s %-14s %16.0f %10s\n", works[w], others[o], n[works[w], others[o]], "-"
      }
    }' "$counts"
fi
