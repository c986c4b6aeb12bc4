// Production wiring of the cycle's workers. Each worker that is not yet in
// place is a stand-in that does nothing.
#include "klCycle.h"

#include <stdexcept>

namespace lumbro {

namespace {

class TEmptyMailBox final : public TCycleMailBox {
 public:
  void getMail() override {}
  int MailCount() const override { return 0; }
  T_GSM2Mail& Mail(int) override { throw std::out_of_range("no mails"); }
  void DeleteImportedMailsFromServer() override {}
};

class TNoDecoder final : public TCycleDecoder {
 public:
  bool SaveGSM2DataToDB(T_GSM2Mail&) override { return false; }
};

class TNoDataModule final : public TCycleDataModule {
 public:
  void Connect() override {}
  void Disconnect() override {}
};

class TNoExporter final : public TCycleExporter {
 public:
  int OpenJobCount() const override { return 0; }
  void exportMeasuringValues() override {}
};

class TDefaultCycleFactory final : public TCycleFactory {
 public:
  std::unique_ptr<TCycleDataModule> CreateDataModule(TSettings&, TLogList&) override {
    return std::make_unique<TNoDataModule>();
  }
  std::unique_ptr<TCycleMailBox> CreateMailBox(TSettings&) override {
    return std::make_unique<TEmptyMailBox>();
  }
  std::unique_ptr<TCycleDecoder> CreateDecoder(TSettings&) override {
    return std::make_unique<TNoDecoder>();
  }
  std::unique_ptr<TCycleExporter> CreateExporter(TSettings&) override {
    return std::make_unique<TNoExporter>();
  }
};

}  // namespace

std::unique_ptr<TCycleFactory> CreateDefaultCycleFactory() { return std::make_unique<TDefaultCycleFactory>(); }

}  // namespace lumbro
