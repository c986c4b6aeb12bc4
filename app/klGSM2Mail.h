// One fetched data mail.
#pragma once

#include <string>

#include "rtlObject.h"

namespace lumbro {

class T_GSM2Mail : public TObject {
 public:
  std::string fMsgUID;    // the UIDL answer's text for this message
  std::string fMsgId;     // Message-ID
  std::string fFrom;      // sender address as text
  std::string fSubject;   // the job is taken from its digits
  std::string fBody;      // body text, lines joined with CR LF
  int fIndexNr = 0;       // message number on the server in this session, from 1
  int fInsertedValues = 0;
  int fDuplicates = 0;
  bool fIsImported = false;
};

}  // namespace lumbro
