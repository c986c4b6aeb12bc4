// One job of the settings: name, active flag, type, channels, TOA5 file and
// ZPK site.
#pragma once

#include <memory>
#include <string>

#include "app/klSettings.h"
#include "rtl/rtlStringList.h"

namespace lumbro {

class T_Job {
 public:
  T_Job(TSettings& settings, const std::string& jobName);
  ~T_Job();

  std::string fNr;
  bool fActive = false;
  std::string fGSMType;
  std::string fTOA5FileName;
  std::unique_ptr<TStringList> fChannelList;  // name=unit, index = channel number
  std::string fZPKSiteName;
};

}  // namespace lumbro
