// The two set-ups under which the server tests of datasets, links and
// editing run their cases: key links that the dataset defines itself from
// the table's primary key (what a user gets without setting anything) and
// key links set by hand. Header only, like testConnection.h.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "db/statement/IB_Dataset.h"

namespace lumbro::test {

enum class KeyLinksBy { Automatic, Hand };

// A fixture's parameter: how the key links come to be, and for the buffered
// dataset whether it fetches whole rows or keys only.
struct DatasetSetup {
  KeyLinksBy keyLinks = KeyLinksBy::Automatic;
  bool wholeRows = true;
};

inline std::ostream& operator<<(std::ostream& os, const DatasetSetup& s) {
  return os << (s.keyLinks == KeyLinksBy::Automatic ? "automatic key links" : "key links by hand")
            << (s.wholeRows ? ", whole rows" : ", keys only");
}

inline std::string DatasetSetupName(const ::testing::TestParamInfo<DatasetSetup>& info) {
  return std::string(info.param.keyLinks == KeyLinksBy::Automatic ? "AutoKeyLinks" : "HandKeyLinks") +
         (info.param.wholeRows ? "" : "KeysOnly");
}

// Gives `ds` its key links by the set-up: by hand the text `byHand` (the
// primary key's columns as the test names them); automatically nothing is
// set on the buffered dataset, whose default defines them, and a cursor is
// asked to define them.
inline void ApplyKeyLinks(TIB_Dataset* ds, KeyLinksBy by, const std::string& byHand) {
  if (by == KeyLinksBy::Hand)
    ds->KeyLinks().SetText(byHand);
  else if (!ds->KeyLinksAutoDefine())
    ds->SetKeyLinksAutoDefine(true);
}

// A fixture `Base` whose datasets ask KeyLinksSetup() how they get their key
// links, run under the set-up of its parameter.
template <class Base>
class UnderKeyLinkSetups : public Base, public ::testing::WithParamInterface<DatasetSetup> {
 protected:
  KeyLinksBy KeyLinksSetup() const override { return this->GetParam().keyLinks; }
};

// The two key-link set-ups, whole rows, as parameter values.
inline auto KeyLinkSetups() {
  return ::testing::Values(DatasetSetup{KeyLinksBy::Automatic, true}, DatasetSetup{KeyLinksBy::Hand, true});
}

// Both key-link set-ups, each fetching whole rows and keys only.
inline auto KeyLinkAndFetchSetups() {
  return ::testing::Values(DatasetSetup{KeyLinksBy::Automatic, true}, DatasetSetup{KeyLinksBy::Automatic, false},
                           DatasetSetup{KeyLinksBy::Hand, true}, DatasetSetup{KeyLinksBy::Hand, false});
}

// The commit action's name, for the traces of tests that run under each.
inline const char* CommitActionName(TIB_CommitAction a) {
  switch (a) {
    case caClose: return "caClose";
    case caInvalidateCursor: return "caInvalidateCursor";
    case caFetchAll: return "caFetchAll";
    case caRefreshKeys: return "caRefreshKeys";
    case caRefresh: return "caRefresh";
  }
  return "?";
}

}  // namespace lumbro::test

// Runs the cases of `Suite` under both key-link set-ups.
#define LUMBRO_KEY_LINK_SETUPS(Suite) \
  INSTANTIATE_TEST_SUITE_P(KeyLinks, Suite, ::lumbro::test::KeyLinkSetups(), ::lumbro::test::DatasetSetupName)

// Runs the cases of `Suite` under both key-link set-ups, each fetching
// whole rows and keys only.
#define LUMBRO_KEY_LINK_AND_FETCH_SETUPS(Suite)                                      \
  INSTANTIATE_TEST_SUITE_P(KeyLinks, Suite, ::lumbro::test::KeyLinkAndFetchSetups(), \
                           ::lumbro::test::DatasetSetupName)
