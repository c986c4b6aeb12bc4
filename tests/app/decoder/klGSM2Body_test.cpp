#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/decoder/klGSM2Body.h"

namespace lumbro {
namespace {

std::vector<std::string> LogOf(const std::string& body) {
  TMemoryLogList log;
  T_GSM2Body decoder(&log);
  decoder.processBody(body);
  return log.Lines();
}

TEST(T_GSM2Body, Char2IDx) {
  const struct {
    char c;
    int index;
  } cases[] = {{'A', 0},  {'Z', 25}, {'a', 26}, {'z', 51}, {'0', 52}, {'9', 61},
               {'+', 62}, {'/', 63}, {'=', 61}, {'*', 61}, {' ', 61}, {'\xE4', 61}};
  for (const auto& c : cases) EXPECT_EQ(Char2IDx(c.c), c.index) << c.c;
}

TEST(T_GSM2Body, DecodeBase64) {
  const struct {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"QUJD", "ABC"},
      {"QUI=", "AB"},
      {"QQ==", "A"},
      {"QUJDREVG", "ABCDEF"},
      {"QUJDR", ""},  // 5 characters
      {"QUJ", ""},
      {"", ""},
      // Every "=" at the end removes a byte, however many there are.
      {"Q===", ""},
      {"QUJD====", "AB"},
      {"========", ""},
      // Foreign characters decode as 61.
      {"*AAA", std::string("\xF4\x00\x00", 3)},
      {"QU*D", "AOC"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(T_GSM2Body::DecodeBase64(c.text), c.bytes) << c.text;
    EXPECT_EQ(T_GSM2Body::Decode64ByteArray(c.text), TByteArray(c.bytes.begin(), c.bytes.end())) << c.text;
  }
}

TEST(T_GSM2Body, Get_dBm) {
  const struct {
    const char* quality;
    const char* text;
  } cases[] = {{"0", "-113 dBm"}, {"20", "-73 dBm"}, {"31", "-51 dBm"}, {"99", "85 dBm"},
               {"x", " dbm"},     {"", " dbm"},      {"-1", " dbm"},     {"2147483647", "4294967181 dBm"},
               // Decimal only: hexadecimal forms are no integer here.
               {"$14", " dbm"},   {"0x14", " dbm"},  {"+20", "-73 dBm"}, {"2147483648", " dbm"}};
  for (const auto& c : cases) EXPECT_EQ(T_GSM2Body::Get_dBm(c.quality), c.text) << c.quality;
}

TEST(T_GSM2Body, UnitInformation) {
  const struct {
    const char* body;
    std::vector<std::string> log;
  } cases[] = {
      {"#I/x/q=20/b=80/y/v=3.6#",
       {"GSM network signal quality: -73 dBm", "Battery: 80 %", "Battery voltage: 3.6 V"}},
      {"#I/x/q=x/b=80/y/v=3.6#",
       {"GSM network signal quality:  dbm", "Battery: 80 %", "Battery voltage: 3.6 V"}},
      {"\r\n#I/x/q=20/b=\r\n80/y/v=3.6#\r\n", {"GSM network signal quality: -73 dBm", "Battery: 80 %", "Battery voltage: 3.6 V"}},
      // Five or seven variables: nothing.
      {"#I/x/q=20/b=80/v=3.6#", {}},
      {"#I/x/q=20/b=80/y/v=3.6/zz#", {}},
      // Another letter, or the command's last variable lost at the very end.
      {"#J/x/q=20/b=80/y/v=3.6#", {}},
      {"#I/x/q=20/b=80/y/v#", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(LogOf(c.body), c.log) << c.body;
}

// A variable that "I" reads or "B" tests without "=": the command is
// ignored with one line naming it, and the commands after it still run.
TEST(T_GSM2Body, CommandWithoutEqualsIsIgnoredAndNamed) {
  const struct {
    const char* body;
    std::vector<std::string> log;
  } cases[] = {
      {"#I/x/q20/b=80/y/v=3.6#I/x/q=20/b=80/y/v=3.6#",
       {"Command I ignored: variable 3 \"q20\" holds no \"=\"", "GSM network signal quality: -73 dBm",
        "Battery: 80 %", "Battery voltage: 3.6 V"}},
      {"#I/x/q=20/b80/y/v=3.6#", {"Command I ignored: variable 4 \"b80\" holds no \"=\""}},
      {"#I/x/q=20/b=80/y/v3.6#", {"Command I ignored: variable 6 \"v3.6\" holds no \"=\""}},
      {"#B/QUJD#", {"Command B ignored: variable 2 \"QUJD\" holds no \"=\""}},
      {"#B/QUJDQUJDQUJDQUJDQUJDQUJDQUJDQUJDQUJD#",
       {"Command B ignored: variable 2 \"QUJDQUJDQUJDQUJDQUJDQUJDQUJDQUJD...\" holds no \"=\""}},
      // A "B" whose second variable has another name is silently ignored.
      {"#B/b=QUJD#", {}},
      {"#B#", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(LogOf(c.body), c.log) << c.body;
}

TEST(T_GSM2Body, DataBlockGivesMeasurementsAndCountsTheRest) {
  // Page time 0; records: 23 41 20 00 (channel 2, 10.0, +3 s), F0 00 0E 10
  // (an hour), 10 3F C0 00 (channel 1, 1.5), F4 "abc", FF end of page.
  // Base64 of those 28 bytes:
  const std::string body = "#B/a=AAAAAAAAAAAjQSAA8AAOEBA/wAD0YWJj/wAAAA==#";
  TMemoryLogList log;
  T_GSM2Body decoder(&log);
  std::vector<TMemoryData> seen;
  decoder.OnMeasurement = [&](const TMemoryData& r) { seen.push_back(r); };
  decoder.processBody(body);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].fChannel, 2);
  EXPECT_EQ(seen[0].fValue, 10.0);
  EXPECT_DOUBLE_EQ(seen[0].fAbsTime, 36526.0 + 3.0 / 86400);
  EXPECT_EQ(seen[1].fChannel, 1);
  EXPECT_EQ(seen[1].fValue, 1.5);
  EXPECT_DOUBLE_EQ(seen[1].fAbsTime, 36526.0 + 3603.0 / 86400);
  EXPECT_EQ(decoder.fMeasurements, 2);
  EXPECT_EQ(decoder.fDiscards, 3);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(T_GSM2Body, BrokenBase64GivesNothing) {
  int measurements = 0;
  T_GSM2Body decoder(nullptr);
  decoder.OnMeasurement = [&](const TMemoryData&) { ++measurements; };
  for (const char* body : {"#B/a=QUJDR#", "#B/a=#", "#B/a=QUJD/x#", "#B//a=QUJD#"}) decoder.processBody(body);
  EXPECT_EQ(measurements, 0);
  EXPECT_EQ(decoder.fDiscards, 0);
}

// A decoder run from within another's receiver (the thread's buffers are
// then in use) leaves the outer decoding whole, and a decoding does not
// depend on the bodies decoded before it on the same thread, however large.
TEST(T_GSM2Body, DecodingsOnOneThreadStayApart) {
  const std::string block = "#B/a=AAAAAAAAAAAjQSAA8AAOEBA/wAD0YWJj/wAAAA==#";
  const std::string info = "#I/x/q=20/b=80/y/v=3.6#";
  const std::vector<std::string> infoLines = {"GSM network signal quality: -73 dBm", "Battery: 80 %",
                                              "Battery voltage: 3.6 V"};
  const auto decode = [](const std::string& body, std::vector<double>& values, TLogList* log,
                         const std::function<void()>& inside = {}) {
    T_GSM2Body decoder(log);
    decoder.OnMeasurement = [&](const TMemoryData& r) {
      values.push_back(r.fValue);
      if (inside) inside();
    };
    decoder.processBody(body);
  };

  TMemoryLogList outerLog;
  TMemoryLogList innerLog;
  std::vector<double> outer;
  std::vector<double> inner;
  decode("\r\n" + block + "\r\n" + info + "\r\n" + block, outer, &outerLog,
         [&] { decode(info + "#B/a=EEEAAAAA#" + block, inner, &innerLog); });
  EXPECT_EQ(outer, (std::vector<double>{10.0, 1.5, 10.0, 1.5}));
  EXPECT_EQ(inner.size(), 4u * 2u);  // two measurements for each of the outer's four
  EXPECT_EQ(outerLog.Lines(), infoLines);
  EXPECT_EQ(innerLog.Count(), 4 * 3);

  // A body of several megabytes between two small ones.
  std::string large;
  while (large.size() < (3u << 20)) large += block + "\r\n";
  std::vector<double> before;
  std::vector<double> between;
  std::vector<double> after;
  decode(block, before, nullptr);
  decode(large, between, nullptr);
  decode(block, after, nullptr);
  EXPECT_EQ(before, after);
  EXPECT_EQ(between.size(), large.size() / (block.size() + 2) * 2);
}

TEST(T_GSM2Body, AnErrorOfTheReceiverLeaves) {
  T_GSM2Body decoder(nullptr);
  decoder.OnMeasurement = [](const TMemoryData&) { throw std::runtime_error("insert failed"); };
  EXPECT_THROW(decoder.processBody("#B/a=AAAAAAAAAAAjQSAA8AAOEBA/wAD0YWJj/wAAAA==#"), std::runtime_error);
  // The block's other records count whole, its first measurement as handed out.
  EXPECT_EQ(decoder.fDiscards, 3);
  EXPECT_EQ(decoder.fMeasurements, 1);
}

}  // namespace
}  // namespace lumbro
