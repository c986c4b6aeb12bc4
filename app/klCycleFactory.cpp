// Production wiring of the cycle's workers: the POP3 mailbox, the data
// module, the mail decoder that stores through it, and the TOA5 exporter
// that reads table measures through it.
#include "app/dmSystem.h"
#include "app/klCycle.h"
#include "app/klGSM2Data.h"
#include "app/klGSM2Mail.h"
#include "app/klTOA5.h"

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

class TStoringDecoder final : public TCycleDecoder {
 public:
  TStoringDecoder(TSettings& settings, TdaSystem& module) : data_(settings, module) {}
  bool SaveGSM2DataToDB(T_GSM2Mail& mail) override { return data_.SaveGSM2DataToDB(mail); }

 private:
  T_GSM2Data data_;
};

class TTOA5Exporter final : public TCycleExporter {
 public:
  TTOA5Exporter(TSettings& settings, TdaSystem& module) : source_(module), toa5_(settings, source_) {}
  int OpenJobCount() const override { return toa5_.fOpenJobs.Count(); }
  void exportMeasuringValues() override { toa5_.exportMeasuringValues(); }

 private:
  TDBMeasuresSource source_;
  T_TOA5 toa5_;
};

// The window owns the data module and the factory; the data module lives as
// long as the window, so the workers may keep a reference to it.
class TDefaultCycleFactory final : public TCycleFactory {
 public:
  std::unique_ptr<TCycleDataModule> CreateDataModule(TSettings& settings, TLogList& log) override {
    auto module = std::make_unique<TdaSystem>(&log, settings);
    daSystem_ = module.get();
    return module;
  }
  std::unique_ptr<TCycleMailBox> CreateMailBox(TSettings& settings) override {
    return std::make_unique<TPOP3CycleMailBox>(settings);
  }
  std::unique_ptr<TCycleDecoder> CreateDecoder(TSettings& settings) override {
    return std::make_unique<TStoringDecoder>(settings, DataModule());
  }
  std::unique_ptr<TCycleExporter> CreateExporter(TSettings& settings) override {
    return std::make_unique<TTOA5Exporter>(settings, DataModule());
  }

 private:
  TdaSystem& DataModule() const {
    if (!daSystem_) throw std::logic_error("The data module is not created");
    return *daSystem_;
  }

  TdaSystem* daSystem_ = nullptr;
};

}  // namespace

std::unique_ptr<TCycleFactory> CreateDefaultCycleFactory() { return std::make_unique<TDefaultCycleFactory>(); }

}  // namespace lumbro
