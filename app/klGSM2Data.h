// The decoder and store of one data mail: takes the job from the subject's
// digits, runs the body's commands and inserts every measurement into table
// measures, counting inserted and duplicate values.
#pragma once

#include <exception>
#include <memory>
#include <string>

#include "app/decoder/klLogList.h"
#include "app/klGSM2Mail.h"
#include "app/klJob.h"
#include "app/klSettings.h"
#include "db/client/IB_ErrorCodes.h"
#include "rtl/rtlDateTime.h"

namespace lumbro {

// The insert of one measurement, inside the transaction of its mail. Bind
// sets the parameters, preparing the insert first when it is not prepared
// (attaching the connection when it is closed or was lost) and starting the
// mail's transaction; its errors leave the decoder. Execute runs it: true
// when the value was stored, false when it was stored before (a duplicate,
// which an inserter may also raise as the duplicate error); the decoder
// handles its other errors. EndMail commits the mail's values or rolls them
// back.
class TMeasuresInsert {
 public:
  virtual ~TMeasuresInsert() = default;
  virtual void Bind(const std::string& job, int channel, TDateTime time, double value) = 0;
  virtual bool Execute() = 0;
  virtual void EndMail(bool commit) = 0;
};

class T_GSM2Data {
 public:
  // Client error of a measurement that is already stored.
  static constexpr int32_t DuplicateErrCode = isc_no_dup;

  T_GSM2Data(TSettings& settings, TMeasuresInsert& insert);
  ~T_GSM2Data();
  T_GSM2Data(const T_GSM2Data&) = delete;
  T_GSM2Data& operator=(const T_GSM2Data&) = delete;

  // True when the mail's job is active and every value was stored or was
  // stored before; false for an inactive or unknown job and for a mail of
  // which a value failed otherwise (so the mail stays on the server). The
  // mail's values are committed together, and only when it returns true.
  // A value or a commit that fails because the server went away raises its
  // error once logged: no later value could be stored, and the import ends.
  bool SaveGSM2DataToDB(T_GSM2Mail& mail);
  void saveValue(int channel, double value, TDateTime time);
  void addToLogg(const std::string& text);
  T_Job* getJob() const { return fJob.get(); }

  static std::string Get_dBm(const std::string& quality);
  static std::string DecodeBase64(const std::string& text);

  TLogList* fLoggList;
  std::string fGSMType;
  TSettings* fSettings;
  TMeasuresInsert* fInsert;
  std::unique_ptr<T_Job> fJob;
  int fInsertedValues = 0;  // values whose mail was committed
  int fDuplicates = 0;
  int fDiscards = 0;
  int fFailures = 0;  // values that failed with another error than the duplicate
  int fExecutedValues = 0;  // values inserted in the mail's transaction, not yet committed

 private:
  // Commits the mail's values when none failed, else rolls them back; a
  // failed commit counts and logs as a failed value (and a lost connection
  // is raised).
  void EndMail();
  void RollbackQuietly();
  void CountFailure(const std::exception& e);
};

}  // namespace lumbro
