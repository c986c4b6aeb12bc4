// Decodes one data mail and stores its measurements in table measures.
#include "app/klGSM2Data.h"

#include "app/decoder/klGSM2Body.h"
#include "app/decoder/utString.h"
#include "app/utDate.h"
#include "db/client/IB_ISCError.h"
#include "platform/plStop.h"

#include <utility>

namespace lumbro {

namespace {

// The server went away under the import (a restart, a network failure).
bool IsConnectionLost(const std::exception& e) {
  const auto* isc = dynamic_cast<const EIB_ISCError*>(&e);
  return isc != nullptr && IsConnectionLostError(isc->ErrCode());
}

}  // namespace

T_GSM2Data::T_GSM2Data(TSettings& settings, TMeasuresInsert& insert)
    : fLoggList(settings.fLoggList), fSettings(&settings), fInsert(&insert) {}

T_GSM2Data::~T_GSM2Data() = default;

void T_GSM2Data::addToLogg(const std::string& text) { AddToLog(fLoggList, text); }

std::string T_GSM2Data::Get_dBm(const std::string& quality) { return T_GSM2Body::Get_dBm(quality); }

std::string T_GSM2Data::DecodeBase64(const std::string& text) { return T_GSM2Body::DecodeBase64(text); }

bool T_GSM2Data::SaveGSM2DataToDB(T_GSM2Mail& mail) {
  const std::string job = getOnlyDigits(mail.fSubject);
  fJob = std::make_unique<T_Job>(*fSettings, job);
  if (!fJob->fActive) {
    addToLogg("GSM2Data.SaveGSM2DataToDB: Job \"" + job + "\" is not aktive! Skipping.");
    return false;
  }
  addToLogg("GSM2Data.SaveGSM2DataToDB: decoding Job: " + job);
  addToLogg("From:" + mail.fFrom);
  addToLogg("Subject: " + mail.fSubject);

  T_GSM2Body body(fLoggList);
  body.OnMeasurement = [this](const TMemoryData& record) {
    // A stop is a safe point between two values: the mail's values are
    // rolled back below and the mail stays on the server.
    CheckStop();
    saveValue(record.fChannel, record.fValue, record.fAbsTime);
  };
  try {
    body.processBody(mail.fBody);
  } catch (...) {
    RollbackQuietly();
    throw;
  }
  fDiscards += body.fDiscards;
  EndMail();

  addToLogg("Inserted values:  " + std::to_string(fInsertedValues));
  addToLogg("Duplicate values: " + std::to_string(fDuplicates));
  mail.fInsertedValues = fInsertedValues;
  mail.fDuplicates = fDuplicates;
  return fFailures == 0;
}

void T_GSM2Data::EndMail() {
  // A value counts as inserted once its mail's commit holds.
  const int executed = std::exchange(fExecutedValues, 0);
  if (fFailures != 0) {
    fInsert->EndMail(false);
    return;
  }
  try {
    fInsert->EndMail(true);
    fInsertedValues += executed;
  } catch (const std::exception& e) {
    CountFailure(e);
    if (IsConnectionLost(e)) throw;
  }
}

void T_GSM2Data::RollbackQuietly() {
  // The error that ends the mail is the one to report.
  try {
    fInsert->EndMail(false);
  } catch (const std::exception&) {
  }
}

void T_GSM2Data::CountFailure(const std::exception& e) {
  ++fFailures;
  if (const auto* isc = dynamic_cast<const EIB_ISCError*>(&e)) {
    addToLogg("DB_Error at GSM2Data.saveValue: e.ERRCODE=" + std::to_string(isc->ErrCode()) +
              " , E.Message=" + e.what());
  } else {
    addToLogg(std::string("Error at GSM2Data.saveValue: ") + e.what());
  }
}

void T_GSM2Data::saveValue(int channel, double value, TDateTime time) {
  fInsert->Bind(fJob->fNr, channel, WholeSeconds(time), value);
  try {
    if (fInsert->Execute()) {
      ++fExecutedValues;
    } else {
      ++fDuplicates;
    }
  } catch (const EIB_ISCError& e) {
    if (IsDuplicateKeyError(e.ErrCode())) {
      ++fDuplicates;
    } else {
      CountFailure(e);
      // No later value can be stored: the import ends with the server's
      // word for it, the mail rolled back and left on the server, and the
      // next cycle attaches anew.
      if (IsConnectionLost(e)) throw;
    }
  } catch (const std::exception& e) {
    CountFailure(e);
  }
}

}  // namespace lumbro
