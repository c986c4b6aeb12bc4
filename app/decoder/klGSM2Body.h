// The commands of a GSM-2/ARC-1 data mail's body, run one by one:
//   "I" (unit information, 6 variables)  -> three log lines
//   "B" (data block, 2nd variable "a=")  -> Base64 pages -> measurements
// Every other command, and an "I" or "B" that misses its condition, is
// ignored.
//
// The decoder of one mail (T_GSM2Data) creates one of these with the
// shared log, wires OnMeasurement to its insert, and runs processBody on the
// mail's body. Log lines and measurements come out in the order of the
// commands; an error raised by OnMeasurement leaves processBody.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/decoder/klLogList.h"
#include "app/decoder/klMemoryPage.h"
#include "app/decoder/klParse.h"

namespace lumbro {

// The 6-bit value of a Base64 character; every other character, "="
// included, gives 61.
int Char2IDx(char c);

class T_GSM2Body {
 public:
  // One measurement record (fDataType 1) of a data block.
  using TMeasurementEvent = std::function<void(const TMemoryData& record)>;

  // log may be null: then nothing is logged.
  explicit T_GSM2Body(TLogList* log);

  // Cleans and splits the body (bytes taken one per character) and runs
  // each command in order.
  void processBody(const std::string& body);
  // Runs one command (one text between "#"); wide text is taken one
  // character per byte.
  void processCommand(const std::u16string& command);
  void processCommand(std::string_view command);

  // Adds a line to the log, then lets pending window messages run.
  void addToLogg(const std::string& line);

  // The signal quality value as text: 2 * n - 113 followed by " dBm"; a
  // value that is no integer or below 0 gives " dbm".
  static std::string Get_dBm(const std::string& quality);
  // Base64 as the units send it: a text whose length is no multiple of 4
  // (or below 4) gives nothing; foreign characters decode as 61; every "="
  // at the end removes one byte.
  static std::string DecodeBase64(std::string_view text);
  static TByteArray Decode64ByteArray(std::string_view text);

  TMeasurementEvent OnMeasurement;

  T_Parser fParser;
  TLogList* fLoggList;
  int fDiscards = 0;      // records of data blocks that are no measurement
  int fMeasurements = 0;  // measurement records handed to OnMeasurement

 private:
  void UnitInformation(const std::string_view (&variables)[7]);
  void DataBlock(std::string_view command, std::string_view second);
  void LogMissingValue(char letter, size_t index, std::string_view variable);
};

}  // namespace lumbro
