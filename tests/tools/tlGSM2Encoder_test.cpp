/*
 * Checks T_GSM2Encoder against the decoder it inverts. Bodies built from values go through
 * T_GSM2Body, and the decoded records must match the values as a unit's three-byte single would
 * carry them. Decode collects what the decoder reports, RandomValues supplies ordered input and
 * ExpectSameValues compares the two. Other tests pin the byte layouts of pages and Base64 and the
 * range errors, and run the sample mail tool as a child process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>

#include "app/decoder/klGSM2Body.h"
#include "tools/tlGSM2Encoder.h"
#include "app/decoder/utString.h"

namespace lumbro {
namespace {

struct TDecoded {
  std::vector<TMemoryData> records;
  std::vector<std::string> log;
  int discards = 0;
};

// Records arrive through the callback in the order the decoder meets them, so record i lines up
// with value i.
TDecoded Decode(const std::string& body) {
  TMemoryLogList log;
  T_GSM2Body decoder(&log);
  TDecoded result;
  decoder.OnMeasurement = [&](const TMemoryData& r) { result.records.push_back(r); };
  decoder.processBody(body);
  result.log = log.Lines();
  result.discards = decoder.fDiscards;
  return result;
}

// The decoded values must match to 6 significant digits (below 1: to 6
// decimal places), the times to the second.
void ExpectSameValues(const std::vector<TSampleValue>& values, const TDecoded& decoded) {
  ASSERT_EQ(decoded.records.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    const TSampleValue& v = values[i];
    const TMemoryData& r = decoded.records[i];
    SCOPED_TRACE(::testing::Message() << "value " << i);
    EXPECT_EQ(r.fChannel, v.fChannel);
    EXPECT_EQ(T_GSM2Encoder::DateTimeToGsmTime(r.fAbsTime), int64_t{v.fGsmTime});
    const double expected = T_GSM2Encoder::DeviceSingle(v.fValue);
    // The bound is half a unit in the sixth significant digit from 1 up, and half a unit in the
    // sixth decimal place below 1: for 123.456 it is about 6.2e-4, for 0.5 it is 5e-7. The extra
    // factor lets a difference lying right on the bound pass.
    const double tolerance = std::fabs(expected) >= 1.0 ? 5e-6 * std::fabs(expected) : 5e-7;
    EXPECT_NEAR(r.fValue, expected, tolerance * (1 + 1e-9));
  }
}

// Times never decrease, because each gap is added to the previous time, and with maxGap 0 all
// values share one second. Channels span the full 0 to 14.
std::vector<TSampleValue> RandomValues(std::mt19937& random, uint32_t start, size_t count, uint32_t maxGap) {
  std::uniform_int_distribution<int> channel(0, 14);
  std::uniform_int_distribution<uint32_t> gap(0, maxGap);
  std::uniform_int_distribution<int> exponent(-4, 9);
  std::uniform_real_distribution<double> mantissa(-9.99, 9.99);
  std::vector<TSampleValue> values;
  uint32_t t = start;
  for (size_t i = 0; i < count; ++i) {
    t += gap(random);
    values.push_back({channel(random), t, static_cast<float>(mantissa(random) * std::pow(10.0, exponent(random)))});
  }
  return values;
}

TEST(T_GSM2Encoder, Base64) {
  const struct {
    std::string bytes;
    const char* text;
  } cases[] = {{"", ""}, {"A", "QQ=="}, {"AB", "QUI="}, {"ABC", "QUJD"}, {std::string("\xFF\xEF\x00", 3), "/+8A"}};
  for (const auto& c : cases) {
    const TByteArray bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(T_GSM2Encoder::EncodeBase64(bytes), c.text);
  }
  std::mt19937 random(7);
  for (size_t n = 1; n < 80; ++n) {
    TByteArray bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    EXPECT_EQ(T_GSM2Body::Decode64ByteArray(T_GSM2Encoder::EncodeBase64(bytes)), bytes) << n;
  }
}

TEST(T_GSM2Encoder, PagesAreWholeAndMarkTheirEnd) {
  const TByteArray page = T_GSM2Encoder::EncodePages(86400, {{2, 86403, 10.0f}});
  ASSERT_EQ(page.size(), 64u);
  // Bytes 0, 1, 6 and 7 are zero, and 2 to 5 hold 86400 big-endian. 0x23 is channel 2 at 3 s after
  // the page time, 41 20 00 are the upper bytes of 10.0f, and the FF end mark follows.
  EXPECT_EQ(TByteArray(page.begin(), page.begin() + 16),
            (TByteArray{0, 0, 0x00, 0x01, 0x51, 0x80, 0, 0, 0x23, 0x41, 0x20, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  // 14 records fill a page with no end mark; the 15th opens a page whose
  // time is the running time.
  std::vector<TSampleValue> values;
  for (uint32_t i = 0; i < 15; ++i) values.push_back({1, 100 + i, 1.0f});
  const TByteArray two = T_GSM2Encoder::EncodePages(99, values);
  ASSERT_EQ(two.size(), 128u);
  // With page time 99, each value lies 1 s after the running time. So the 14th record, at byte 8 +
  // 13 * 4 = 60, starts 0x11 (channel 1, 1 s).
  EXPECT_EQ(two[60], 0x11);
  // The second page's time is 113, the time of the 14th value, and its only record is 1 s later
  // and holds 1.0f.
  EXPECT_EQ(TByteArray(two.begin() + 64, two.begin() + 76),
            (TByteArray{0, 0, 0, 0, 0, 113, 0, 0, 0x11, 0x3F, 0x80, 0x00}));
  // No values still give one page.
  EXPECT_EQ(T_GSM2Encoder::EncodePages(0, {}).size(), 64u);
}

TEST(T_GSM2Encoder, RefusesWhatTheUnitsCannotSend) {
  EXPECT_THROW(T_GSM2Encoder::EncodePages(100, {{1, 99, 1.0f}}), std::invalid_argument);
  EXPECT_THROW(T_GSM2Encoder::EncodePages(100, {{15, 100, 1.0f}}), std::invalid_argument);
  EXPECT_THROW(T_GSM2Encoder::UnixToGsmTime(T_GSM2Encoder::UnixTimeOf2000 - 1), std::invalid_argument);
  EXPECT_EQ(T_GSM2Encoder::UnixToGsmTime(1700000000), 1700000000u - 946684800u);
}

TEST(T_GSM2Encoder, BodyDecodesToTheSameValues) {
  std::mt19937 random(2024);
  // Line length 0 puts the Base64 on one line, and 1 gives one character per line. Gaps of up to
  // 40000000 s exceed one 24-bit time step, so the encoder must chain steps.
  const struct {
    const char* name;
    size_t count;
    uint32_t maxGap;
    size_t lineLength;
  } cases[] = {
      {"nothing", 0, 0, 76},
      {"one value", 1, 0, 76},
      {"same second", 30, 0, 76},
      {"seconds apart", 100, 15, 76},
      {"minutes apart", 100, 900, 60},
      {"days apart", 50, 3 * 86400, 0},
      {"beyond one time step", 5, 40000000, 1},
  };
  // The generator is shared by all cases, so each case's values depend on the cases before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t pageTime = T_GSM2Encoder::UnixToGsmTime(1700000000);
    const std::vector<TSampleValue> values = RandomValues(random, pageTime, c.count, c.maxGap);
    const TDecoded decoded = Decode(T_GSM2Encoder::DataBody(pageTime, values, TSampleUnitInfo{}, c.lineLength));
    ExpectSameValues(values, decoded);
    EXPECT_EQ(decoded.log, (std::vector<std::string>{"GSM network signal quality: -73 dBm", "Battery: 80 %",
                                                     "Battery voltage: 3.6 V"}));
  }
}

TEST(T_GSM2Encoder, ValuesOfEveryKindSurvive) {
  const uint32_t t = 1000;
  const std::vector<TSampleValue> values = {
      {0, t, 0.0f},          {14, t, -0.0f},         {3, t + 15, 123.456789f}, {4, t + 16, -1234567.8f},
      {5, t + 16, 1e-7f},    {6, t + 16, 3.4e38f},   {7, t + 16, 9.2e18f},     {8, t + 17, 0.000123f},
  };
  const TDecoded decoded = Decode(T_GSM2Encoder::DataBody(t, values, TSampleUnitInfo{31, 5, "12.1"}));
  ASSERT_EQ(decoded.records.size(), values.size());
  EXPECT_EQ(decoded.records[4].fValue, 0.0);                      // below 6 decimal places
  EXPECT_EQ(decoded.records[5].fValue, TMemoryData::BadValue);    // integer part beyond 64 bits
  EXPECT_EQ(decoded.records[2].fValue, 123.457);
  EXPECT_EQ(decoded.log[0], "GSM network signal quality: -51 dBm");
  EXPECT_EQ(decoded.log[2], "Battery voltage: 12.1 V");
}

TEST(lumbro_sample_mail, PrintsAMailWhoseBodyDecodes) {
  std::FILE* pipe = ::popen(LUMBRO_SAMPLE_MAIL " 17 1700000000 3", "r");
  ASSERT_NE(pipe, nullptr);
  std::string mail;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) mail.append(buffer, n);
  ASSERT_EQ(::pclose(pipe), 0);

  const size_t split = mail.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  // The leading CR LF lets the first header match the same search as the others, and split + 2
  // keeps the CR LF that ends the last header.
  const std::string headers = "\r\n" + mail.substr(0, split + 2);
  for (const char* name : {"From: ", "To: ", "Subject: ", "Message-ID: <", "Date: "})
    EXPECT_NE(headers.find(std::string("\r\n") + name), std::string::npos) << name;
  const size_t subject = headers.find("Subject: ");
  EXPECT_EQ(getOnlyDigits(headers.substr(subject, headers.find("\r\n", subject) - subject)), "17");
  for (size_t i = 0; i < mail.size(); ++i) {
    if (mail[i] == '\n') {
      ASSERT_TRUE(i > 0 && mail[i - 1] == '\r') << "bare LF at " << i;
    }
  }

  const TDecoded decoded = Decode(mail.substr(split + 4));
  ASSERT_EQ(decoded.records.size(), 3u * 4 * 2);  // 3 pages of 4 samples of 2 channels
  EXPECT_EQ(T_GSM2Encoder::DateTimeToGsmTime(decoded.records.front().fAbsTime),
            T_GSM2Encoder::UnixToGsmTime(1700000000));
  // The last record is sample 4 of page 3, the twelfth sample time: 1700000000 + 11 * 900.
  EXPECT_EQ(T_GSM2Encoder::DateTimeToGsmTime(decoded.records.back().fAbsTime),
            T_GSM2Encoder::UnixToGsmTime(1700000000 + 11 * 900));
}

TEST(lumbro_sample_mail, RefusesBadArguments) {
  // In turn: no job, a job with a letter, a time with letters, zero pages, and a time of 1 s,
  // which lies before 2000 so the encoder throws.
  for (const char* args : {"", " 1x", " 17 abc", " 17 1700000000 0", " 17 1 1"}) {
    const std::string command = std::string(LUMBRO_SAMPLE_MAIL) + args + " >/dev/null 2>&1";
    EXPECT_NE(std::system(command.c_str()), 0) << args;
  }
}

}  // namespace
}  // namespace lumbro
