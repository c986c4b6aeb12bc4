// The mail decoder (T_GSM2Body::processBody) over bodies the way the units
// send them, beside a plain table Base64 decoder over the same text.
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "app/decoder/klGSM2Body.h"
#include "bench/benchSupport.h"
#include "tools/tlGSM2Encoder.h"

namespace lumbro::bench {
namespace {

// Pages of a unit that measures four channels every ten minutes: each
// interval is a time step and four measurements.
TByteArray UnitPages(size_t pages) {
  std::vector<TSampleValue> values;
  const size_t intervals = pages * T_GSM2Encoder::RecordsPerPage / 5;
  const uint32_t start = 800000000;
  for (size_t k = 0; k < intervals; ++k) {
    for (int channel = 0; channel < 4; ++channel) {
      const float value = 12.5f + 3.0f * std::sin(static_cast<float>(k) / 40.0f + channel) + channel;
      values.push_back({channel, start + static_cast<uint32_t>(k * 600), value});
    }
  }
  return T_GSM2Encoder::EncodePages(start, values);
}

// A mail of n pages: an "I" command and one "B" command in lines of 76.
std::string MailBody(size_t pages) { return T_GSM2Encoder::DataBody(UnitPages(pages), TSampleUnitInfo{}); }

void RunDecoder(benchmark::State& state, const std::string& body) {
  int64_t measurements = 0;
  for (auto _ : state) {
    T_GSM2Body decoder(nullptr);
    decoder.OnMeasurement = [&](const TMemoryData& r) { benchmark::DoNotOptimize(r.fValue); };
    decoder.processBody(body);
    measurements += decoder.fMeasurements;
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
  state.counters["measurements"] = benchmark::Counter(static_cast<double>(measurements), benchmark::Counter::kAvgIterations);
}

// One mail of state.range(0) pages.
void BM_Decoder_Mail(benchmark::State& state) { RunDecoder(state, MailBody(static_cast<size_t>(state.range(0)))); }

// Mails of 24 pages one after the other, state.range(0) KiB in all.
void BM_Decoder_Mails(benchmark::State& state) {
  const std::string mail = MailBody(24);
  std::string body;
  while (body.size() < static_cast<size_t>(state.range(0)) * 1024) body += mail;
  RunDecoder(state, body);
}

// One "B" command of state.range(0) KiB of Base64 text.
std::string OneBlockBody(size_t kib) {
  const size_t pages = kib * 1024 / 4 * 3 / TMemoryPage::PageSize;
  return T_GSM2Encoder::DataBody(UnitPages(pages), TSampleUnitInfo{});
}

void BM_Decoder_OneBlock(benchmark::State& state) { RunDecoder(state, OneBlockBody(static_cast<size_t>(state.range(0)))); }

// Baseline: a table Base64 decoder over the Base64 text of the same body
// (the line ends taken out beforehand, not measured).
void BM_Baseline_Base64(benchmark::State& state) {
  const std::string body = OneBlockBody(static_cast<size_t>(state.range(0)));
  std::string text;
  const size_t start = body.find("#B/a=") + 5;
  for (size_t i = start; i < body.size() && body[i] != '#'; ++i) {
    if (body[i] != '\r' && body[i] != '\n') text += body[i];
  }
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> t{};
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
    return t;
  }();
  std::vector<uint8_t> bytes(text.size() / 4 * 3);
  for (auto _ : state) {
    uint8_t* out = bytes.data();
    for (size_t i = 0; i + 3 < text.size(); i += 4) {
      const uint32_t v = uint32_t{table[static_cast<uint8_t>(text[i])]} << 18 |
                         uint32_t{table[static_cast<uint8_t>(text[i + 1])]} << 12 |
                         uint32_t{table[static_cast<uint8_t>(text[i + 2])]} << 6 |
                         uint32_t{table[static_cast<uint8_t>(text[i + 3])]};
      *out++ = static_cast<uint8_t>(v >> 16);
      *out++ = static_cast<uint8_t>(v >> 8);
      *out++ = static_cast<uint8_t>(v);
    }
    benchmark::DoNotOptimize(bytes.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

}  // namespace

LUMBRO_BENCHMARKS(RegisterDecoderBenchmarks) {
  Register("Decoder/Mail", BM_Decoder_Mail, {3, 24}, benchmark::kMicrosecond);
  Register("Decoder/Mails", BM_Decoder_Mails, {64, 10240});
  Register("Decoder/OneBlock", BM_Decoder_OneBlock, {64, 1024, 10240});
  Register("Baseline/Base64", BM_Baseline_Base64, {64, 1024, 10240});
}

}  // namespace lumbro::bench
