// Prints one complete raw GSM-2 data mail (RFC 5322 headers and body, CR LF
// line ends) to standard output, to seed a mailbox for a test run.
//
//   lumbro_sample_mail <job-number> [<unix-time-of-first-page> [<pages>]]
//
// job-number   digits only; the subject carries it ("GSM data job <n>"), so
//              the converter files the values under that job.
// unix-time    the time of the first page in seconds since 1970 (UTC);
//              default: the start of the current hour minus one hour a page.
// pages        number of 64-byte data pages, default 1. Each page holds an
//              hour: four samples 15 minutes apart of channel 1 (a pressure
//              around 1.2) and channel 2 (a temperature around 8.5).
//
// Example: lumbro_sample_mail 17 1700000000 3 > mail.eml
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "tools/tlGSM2Encoder.h"

using namespace lumbro;

namespace {

constexpr int SamplesPerPage = 4;
constexpr uint32_t SampleInterval = 900;

bool AllDigits(const std::string& s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int Usage() {
  std::cerr << "usage: lumbro_sample_mail <job-number> [<unix-time-of-first-page> [<pages>]]\n";
  return 2;
}

std::string MailDate(std::time_t now) {
  std::tm utc{};
  gmtime_r(&now, &utc);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) return Usage();
  const std::string job = argv[1];
  if (!AllDigits(job)) return Usage();
  const std::time_t now = std::time(nullptr);
  int pages = 1;
  if (argc > 3) {
    if (!AllDigits(argv[3])) return Usage();
    pages = std::atoi(argv[3]);
    if (pages < 1 || pages > 10000) return Usage();
  }
  int64_t first = (now / 3600 - pages) * 3600;
  if (argc > 2) {
    if (!AllDigits(argv[2])) return Usage();
    first = std::atoll(argv[2]);
  }

  std::mt19937 random(static_cast<unsigned>(now));
  std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
  TByteArray bytes;
  try {
    for (int p = 0; p < pages; ++p) {
      const uint32_t pageTime = T_GSM2Encoder::UnixToGsmTime(first + int64_t{p} * SamplesPerPage * SampleInterval);
      std::vector<TSampleValue> values;
      for (int s = 0; s < SamplesPerPage; ++s) {
        const uint32_t t = pageTime + static_cast<uint32_t>(s) * SampleInterval;
        values.push_back({1, t, 1.2f + noise(random)});
        values.push_back({2, t, 8.5f + 10 * noise(random)});
      }
      const TByteArray page = T_GSM2Encoder::EncodePages(pageTime, values);
      bytes.insert(bytes.end(), page.begin(), page.end());
    }
  } catch (const std::exception& e) {
    std::cerr << "lumbro_sample_mail: " << e.what() << "\n";
    return 1;
  }

  std::string mail;
  mail += "From: GSM-2 unit <gsm2-unit@localhost>\r\n";
  mail += "To: lumbro@localhost\r\n";
  mail += "Subject: GSM data job " + job + "\r\n";
  mail += "Message-ID: <" + std::to_string(now) + "." + std::to_string(random()) + "." + job + "@lumbro.sample>\r\n";
  mail += "Date: " + MailDate(now) + "\r\n";
  mail += "MIME-Version: 1.0\r\n";
  mail += "Content-Type: text/plain; charset=us-ascii\r\n";
  mail += "\r\n";
  mail += T_GSM2Encoder::DataBody(bytes, TSampleUnitInfo{});
  std::cout << mail;
  return std::cout.good() ? 0 : 1;
}
