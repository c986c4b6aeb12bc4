// The decoder's fast road (bytes, views, no record lists) against the
// list road that the parser and page classes offer, over odd and random
// inputs: the same log lines, measurements and counts.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "app/decoder/klGSM2Body.h"
#include "app/decoder/klMemoryPage.h"
#include "app/decoder/klParse.h"
#include "app/decoder/utString.h"
#include "tools/tlGSM2Encoder.h"

namespace lumbro {
namespace {

struct TDecoded {
  std::vector<std::string> log;
  std::vector<TMemoryData> measurements;
  int discards = 0;
};

// Runs the fast road: T_GSM2Body decodes the whole body and hands each measurement to
// OnMeasurement. The decoder's own fMeasurements count must equal the number of callbacks, so a
// measurement that is counted but not delivered (or the reverse) fails here, not in the
// comparison.
TDecoded Decode(const std::string& body) {
  TDecoded d;
  TMemoryLogList log;
  T_GSM2Body decoder(&log);
  decoder.OnMeasurement = [&](const TMemoryData& r) { d.measurements.push_back(r); };
  decoder.processBody(body);
  EXPECT_EQ(decoder.fMeasurements, static_cast<int>(d.measurements.size()));
  d.log = log.Lines();
  d.discards = decoder.fDiscards;
  return d;
}

// The road through the lists: wide text, all variables, the record list
// with the other records deleted one by one.
TDecoded DecodeThroughLists(const std::string& body) {
  TDecoded d;
  T_Parser parser;
  // The body is widened as Latin-1, cleaned and split into commands, and each command is split
  // into variables. This mirrors the byte steps that the fast road takes.
  for (const std::u16string& command : parser.getCommands(parser.cleanText(Latin1ToWide(body)))) {
    const auto variables = parser.getVariables(command);
    if (variables.empty()) continue;
    if (variables[0] == u"I" && variables.size() == 6) {
      std::string values[3];
      bool complete = true;
      const size_t used[] = {2, 3, 5};
      for (size_t i = 0; i < 3 && complete; ++i) {
        const auto nameValue = parser.getValues(variables[used[i]]);
        // A variable without "=" yields fewer than two parts. The message quotes at most 32
        // characters, adds "..." when more were cut, and gives the 1-based number, so index 2
        // reads "variable 3".
        if (nameValue.size() < 2) {
          std::string text = WideToLatin1(variables[used[i]].substr(0, 32));
          if (variables[used[i]].size() > 32) text += "...";
          d.log.push_back("Command I ignored: variable " + std::to_string(used[i] + 1) + " \"" + text +
                          "\" holds no \"=\"");
          // Clearing complete ends the loop, so only the first bad variable is logged and none of
          // the three status lines appear for this command.
          complete = false;
        } else {
          values[i] = WideToLatin1(nameValue[1]);
        }
      }
      if (!complete) continue;
      d.log.push_back("GSM network signal quality: " + T_GSM2Body::Get_dBm(values[0]));
      d.log.push_back("Battery: " + values[1] + " %");
      d.log.push_back("Battery voltage: " + values[2] + " V");
    } else if (variables[0] == u"B" && variables.size() >= 2) {
      const auto nameValue = parser.getValues(variables[1]);
      // Only a variable named "a" carries a data block. Any other name is skipped without a log
      // line, while a variable with no "=" at all is logged.
      if (nameValue.empty()) {
        std::string text = WideToLatin1(variables[1].substr(0, 32));
        if (variables[1].size() > 32) text += "...";
        d.log.push_back("Command B ignored: variable 2 \"" + text + "\" holds no \"=\"");
        continue;
      }
      if (nameValue[0] != u"a") continue;
      // Everything after the command's first four characters is decoded from Base64 and parsed
      // into the full record list. A command of four characters or fewer decodes an empty text.
      const std::string text = command.size() > 4 ? WideToLatin1(command.substr(4)) : std::string();
      const auto records = TMemoryPage::parseRecord(T_GSM2Body::Decode64ByteArray(text));
      // The walk runs backwards so that Delete does not shift records not yet visited. Each
      // non-measurement removed counts as one discard, which is the count the fast road reports in
      // fDiscards.
      for (int i = records->Count() - 1; i >= 0; --i) {
        if (static_cast<const TMemoryData*>(records->Objects(i))->fDataType != mdMeasurement) {
          records->Delete(i);
          ++d.discards;
        }
      }
      for (int i = 0; i < records->Count(); ++i)
        d.measurements.push_back(*static_cast<const TMemoryData*>(records->Objects(i)));
    }
  }
  return d;
}

void ExpectSameRecord(const TMemoryData& a, const TMemoryData& b) {
  EXPECT_EQ(a.fDataType, b.fDataType);
  EXPECT_EQ(a.fChannel, b.fChannel);
  EXPECT_EQ(a.fTimeDiv, b.fTimeDiv);
  EXPECT_EQ(a.fText, b.fText);
  // Bit for bit, so that -0.0 and 0.0 differ.
  EXPECT_EQ(std::bit_cast<uint64_t>(a.fValue), std::bit_cast<uint64_t>(b.fValue));
  EXPECT_EQ(std::bit_cast<uint64_t>(a.fAbsTime), std::bit_cast<uint64_t>(b.fAbsTime));
}

void ExpectSame(const std::string& body) {
  // Each failure is labelled with the body's size and its first 80 bytes, which is enough to find
  // the case among the random ones.
  SCOPED_TRACE(::testing::Message() << "body of " << body.size() << " bytes: " << body.substr(0, 80));
  const TDecoded fast = Decode(body);
  const TDecoded lists = DecodeThroughLists(body);
  EXPECT_EQ(fast.log, lists.log);
  EXPECT_EQ(fast.discards, lists.discards);
  // The sizes must match before the loop, so the loop never indexes past the shorter list.
  ASSERT_EQ(fast.measurements.size(), lists.measurements.size());
  for (size_t i = 0; i < fast.measurements.size(); ++i) ExpectSameRecord(fast.measurements[i], lists.measurements[i]);
}

// Cleaning raw bytes with cleanBytes must give exactly what cleaning the widened text and
// narrowing it back gives. The inputs are the empty text, all 256 byte values once and twice plus
// "abc", and 200 random texts of 0 to 39 bytes.
TEST(DecoderEquivalence, CleaningBytesMatchesCleaningWideText) {
  T_Parser parser;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::mt19937 random(1);
  std::vector<std::string> texts = {"", all, all + all + "abc"};
  for (int n = 0; n < 200; ++n) {
    std::string text(random() % 40, '\0');
    // Mostly kept bytes, so that whole words of them occur.
    for (char& c : text) c = static_cast<char>(random() % 8 == 0 ? random() % 256 : 'A' + random() % 26);
    texts.push_back(text);
  }
  for (const std::string& text : texts)
    EXPECT_EQ(parser.cleanBytes(text), WideToLatin1(parser.cleanText(Latin1ToWide(text)))) << text;
}

// Random texts of up to 11 characters over "a", "b", "#" and "/" are cut at four delimiter sets,
// the empty one included. The byte walker must return the same tokens, in the same order, as the
// wide tokenizer.
TEST(DecoderEquivalence, ByteTokensMatchTheTokenizer) {
  std::mt19937 random(2);
  const char alphabet[] = "ab#/";
  for (int n = 0; n < 500; ++n) {
    std::string text(random() % 12, 'a');
    for (char& c : text) c = alphabet[random() % 4];
    for (const char* delimiters : {"#", "/", "#/", ""}) {
      std::vector<std::string> expected;
      TStringTokenizer tokenizer(Latin1ToWide(text), Latin1ToWide(delimiters));
      while (tokenizer.hasMoreTokens()) expected.push_back(WideToLatin1(tokenizer.nextToken()));
      std::vector<std::string> tokens;
      TTokenWalker<char> walker(text, delimiters);
      while (walker.hasMoreTokens()) tokens.emplace_back(walker.nextToken());
      EXPECT_EQ(tokens, expected) << "'" << text << "' at '" << delimiters << "'";
    }
  }
}

TEST(DecoderEquivalence, MeasurementsMatchTheRecordList) {
  std::mt19937 random(3);
  for (int n = 0; n < 300; ++n) {
    TByteArray block(random() % 300);
    for (uint8_t& b : block) b = static_cast<uint8_t>(random());
    // Plenty of the special first bytes.
    for (size_t i = 8; i < block.size(); i += 4) {
      if (random() % 3 == 0) block[i] = static_cast<uint8_t>(0xF0 + random() % 16);
    }
    const auto records = TMemoryPage::parseRecord(block);
    std::vector<TMemoryData> expected;
    int others = 0;
    for (int i = 0; i < records->Count(); ++i) {
      const auto& r = *static_cast<const TMemoryData*>(records->Objects(i));
      if (r.fDataType == mdMeasurement) expected.push_back(r);
      else ++others;
    }
    std::vector<TMemoryData> measurements;
    TMemoryPage::forEachMeasurement(block, [&](const TMemoryData& r) { measurements.push_back(r); });
    // Both counting calls must report as many non-measurement records as the full list holds.
    // forEachMeasurementOf returns that count while visiting the measurements.
    EXPECT_EQ(TMemoryPage::countNonMeasurements(block), others);
    EXPECT_EQ(TMemoryPage::forEachMeasurementOf(block, [](const TMemoryData&) {}), others);
    ASSERT_EQ(measurements.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) ExpectSameRecord(measurements[i], expected[i]);
  }
}

// The rounding without the library call against the library's rounding,
// over values of every exponent that three bytes of a single can carry.
TEST(DecoderEquivalence, RoundingMatchesNearbyint) {
  // The reference rounds v to the given number of significant digits. Below 1 in magnitude it
  // keeps that many decimals; otherwise it counts the integer digits n and rounds at
  // 10^(n-digits). For example, 1234.5 to 2 digits gives n=4 and p=100, so nearbyint(12.345)*100 =
  // 1200.
  const auto reference = [](double v, int digits) {
    const auto roundTo = [](double x, int k) {
      double p = 1.0;
      for (int i = 0; i < std::abs(k); ++i) p *= 10.0;
      return k < 0 ? std::nearbyint(x * p) / p : std::nearbyint(x / p) * p;
    };
    const int64_t m = static_cast<int64_t>(v);
    if (v == 0.0) return 0.0;
    if (m == 0) return roundTo(v, -digits);
    int n = 0;
    // The magnitude is taken in unsigned arithmetic, so negating the smallest int64 cannot
    // overflow.
    for (uint64_t a = m < 0 ? uint64_t{0} - static_cast<uint64_t>(m) : static_cast<uint64_t>(m); a != 0; a /= 10) ++n;
    return roundTo(v, n - digits);
  };
  // Every 61st 24-bit pattern is shifted left by 8, so the float's low byte is zero and only its
  // top three bytes vary.
  for (uint32_t bits = 0; bits < (1u << 24); bits += 61) {
    const double v = std::bit_cast<float>(bits << 8);
    // Infinities, NaN and magnitudes of 9.2e18 or more are skipped, because the reference's cast
    // to int64_t cannot hold them.
    if (!std::isfinite(v) || std::fabs(v) >= 9.2e18) continue;
    for (const int digits : {1, 6, 9, 25}) {
      const double expected = reference(v, digits);
      ASSERT_EQ(std::bit_cast<uint64_t>(TMemoryData::KFloat_RoundTo(v, digits)), std::bit_cast<uint64_t>(expected))
          << v << " to " << digits << " digits";
    }
  }
  // Halves go to the even neighbour, signs stay.
  for (const double v : {0.5, 1.5, 2.5, -0.5, -2.5, 0.25, -0.3, 1234565.0, 4503599627370497.0})
    for (const int digits : {1, 6, 16})
      EXPECT_EQ(std::bit_cast<uint64_t>(TMemoryData::KFloat_RoundTo(v, digits)), std::bit_cast<uint64_t>(reference(v, digits)))
          << v;
}

TEST(DecoderEquivalence, OddBodies) {
  // The block holds four encoded measurements. The bodies below damage the command framing in
  // different ways: doubled or missing separators, other names, stray "=", split lines, non-ASCII
  // bytes and NULs. ExpectSame only demands that both roads agree, not any particular output.
  const std::string block = T_GSM2Encoder::EncodeBase64(T_GSM2Encoder::EncodePages(
      0, {{1, 20, 1.5f}, {2, 30, -2.25f}, {3, 4000, 1e-7f}, {14, 90000, 123456.7f}}));
  const std::string cases[] = {
      "",
      "#",
      "B",
      "#B/a=" + block + "#",
      "#B/a=" + block,  // no closing "#"
      "B/a=" + block + "#B/a=" + block + "#",
      "#B//a=" + block + "#",
      "#B/a/=" + block + "#",
      "#B/b=" + block + "#",
      "#B/a=" + block + "=#",
      "#B/a==" + block + "#",
      "\r\n#B/a=" + block.substr(0, 10) + "\r\n" + block.substr(10) + "\xFF#\x01",
      "#B/a=" + block + "#I/x/q=20/b=80/y/v=3.6#I/x/q20/b=80/y/v=3.6#I/x/q=20/b=80/y/v=3.6/z#",
      "#I/x/q=20/b=80/y/v#I/x/q=/b=/y/v=#I//x//q=1//b=2//y//v=3//#",
      "#I/" + std::string(40, 'q') + "/" + std::string(40, 'r') + "/b/y/v=1#",
      "#I/x/q=" + std::string(70, '7') + "/b=" + std::string(90, 'b') + "/y/v=" + std::string(100, 'v') + "#",
      "#B/" + std::string(100, 'x') + "#",
      "###B/a=QUJD###B/a=QUI=##B/a=QQ==#B/a=Q###",
      std::string("#B/a=\0\0QUJD#", 12),
  };
  for (const std::string& body : cases) ExpectSame(body);
}

TEST(DecoderEquivalence, RandomBodies) {
  std::mt19937 random(4);
  // Each body joins 0 to 29 pieces drawn from command markers, separators, Base64 fragments and
  // stray bytes.
  const std::vector<std::string> pieces = {"#", "/", "I", "B", "a=", "q=", "=", "x", "\r\n", "\xFF", "\x7F",
                                           "12", "QUJD", "8AAOEBA/wAD0", "AAAAAAAAAAAjQSAA", "/a=", "#B/a="};
  for (int n = 0; n < 400; ++n) {
    std::string body;
    const int count = static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) body += pieces[random() % pieces.size()];
    ExpectSame(body);
  }
}

TEST(DecoderEquivalence, LargeBlockWithEveryKindOfRecord) {
  // 1000 pages of records of every kind, in lines of 76 as the units send them.
  std::mt19937 random(5);
  TByteArray pages(1000 * TMemoryPage::PageSize);
  for (uint8_t& b : pages) b = static_cast<uint8_t>(random());
  // One byte in four at each record start, from byte 8 on, is given a special first byte, so
  // records of every kind appear throughout the 1000 pages.
  for (size_t i = 8; i < pages.size(); i += 4) {
    if (random() % 4 == 0) pages[i] = static_cast<uint8_t>(0xF0 + random() % 16);
  }
  ExpectSame(T_GSM2Encoder::DataBody(pages, TSampleUnitInfo{}));
}

}  // namespace
}  // namespace lumbro
