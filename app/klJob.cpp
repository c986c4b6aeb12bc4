// One job of the settings.
#include "app/klJob.h"

#include "app/decoder/utLog.h"

namespace lumbro {

T_Job::T_Job(TSettings& settings, const std::string& jobName) {
  // All of the job from one reading of the settings file.
  const TIniFile::THold hold(settings.INIFile);
  fActive = false;
  int index = -1;
  if (settings.getJobsList().Find(jobName, index)) {
    fNr = jobName;
    fActive = settings.JobIsActive(jobName);
    fGSMType = settings.getJobGSMType(jobName);
    fTOA5FileName = settings.getJobTOA5FileName(jobName);
    fChannelList = settings.getJobGSMChannelList(fGSMType);
    fZPKSiteName = settings.getZPKSiteName(jobName);
  } else {
    Write2Log("Warning: The job " + jobName + " is not defined in the ini file.");
  }
}

T_Job::~T_Job() = default;

}  // namespace lumbro
