// The workers that one cycle of the main window runs, seen through small
// interfaces so that the window can be tested with doubles. The real
// workers are wired in by TDefaultCycleFactory.
#pragma once

#include <memory>

#include "app/klGSM2Mail.h"
#include "app/decoder/klLogList.h"
#include "app/klSettings.h"

namespace lumbro {

// Mailbox for one cycle.
class TCycleMailBox {
 public:
  virtual ~TCycleMailBox() = default;
  virtual void getMail() = 0;
  virtual int MailCount() const = 0;
  virtual T_GSM2Mail& Mail(int index) = 0;   // 0-based, server order
  virtual void DeleteImportedMailsFromServer() = 0;
};

// Decoder and store for one mail.
class TCycleDecoder {
 public:
  virtual ~TCycleDecoder() = default;
  virtual bool SaveGSM2DataToDB(T_GSM2Mail& mail) = 0;
};

// The data module: lives as long as the main window.
class TCycleDataModule {
 public:
  virtual ~TCycleDataModule() = default;
  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
};

// TOA5 exporter for one cycle; its constructor collects the open jobs.
class TCycleExporter {
 public:
  virtual ~TCycleExporter() = default;
  virtual int OpenJobCount() const = 0;
  virtual void exportMeasuringValues() = 0;
};

class TCycleFactory {
 public:
  virtual ~TCycleFactory() = default;
  virtual std::unique_ptr<TCycleDataModule> CreateDataModule(TSettings& settings, TLogList& log) = 0;
  virtual std::unique_ptr<TCycleMailBox> CreateMailBox(TSettings& settings) = 0;
  virtual std::unique_ptr<TCycleDecoder> CreateDecoder(TSettings& settings) = 0;
  virtual std::unique_ptr<TCycleExporter> CreateExporter(TSettings& settings) = 0;
};

// The production wiring.
std::unique_ptr<TCycleFactory> CreateDefaultCycleFactory();

}  // namespace lumbro
