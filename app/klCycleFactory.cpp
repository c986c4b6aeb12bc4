// Production wiring of the cycle's workers. Each worker that is not yet in
// place is a stand-in that does nothing.
#include "app/klCycle.h"
#include "app/klGSM2Mail.h"

#include <stdexcept>

namespace lumbro {

namespace {

class TPOP3CycleMailBox final : public TCycleMailBox {
 public:
  explicit TPOP3CycleMailBox(TSettings& settings) : box_(settings) {}
  void getMail() override { box_.getMail(); }
  int MailCount() const override { return box_.fMailList.Count(); }
  T_GSM2Mail& Mail(int index) override { return box_.Mail(index); }
  void DeleteImportedMailsFromServer() override { box_.DeleteImportedMailsFromServer(); }

 private:
  T_GSM2MailBox box_;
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
  std::unique_ptr<TCycleMailBox> CreateMailBox(TSettings& settings) override {
    return std::make_unique<TPOP3CycleMailBox>(settings);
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
