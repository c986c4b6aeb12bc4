/*
 * Exercises how components find a session, join its registries, carry busy brackets across a
 * session change, and resolve connections, transactions and connection links. Each Owner test
 * starts from SetUp's form component, which owns a session, then creates connections, transactions
 * and statements owned by that form so CheckSession can reach the session through ownership.
 * Components with no owner get their session explicitly or through their connection. Registry
 * contents are compared by pointer with Contains, and raised messages are read through RaisedBy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/client/IB_Constants.h"
#include "db/client/IB_Error.h"
#include "db/connection/IB_ComponentSession.h"
#include "db/connection/IB_ConComponent.h"
#include "db/connection/IB_Connection.h"
#include "db/connection/IB_Transaction.h"
#include "tests/db/connection/connectionTestSupport.h"
#include "tests/support/testUtil.h"

namespace lumbro {
namespace {

using test::FakeAttachConnection;
using test::Make;
using test::Owned;
using test::RaisedBy;

// A linear scan that only compares addresses and never dereferences them, so it can still be asked
// about a component that has already been freed, as the checks after Free do.
bool Contains(const TIB_ComponentList& list, const TIB_Component* c) {
  for (TIB_Component* p : list) {
    if (p == c) return true;
  }
  return false;
}

// A form-like owner with a session of its own among its components.
struct Owner : ::testing::Test {
  // The session is owned by the form, so every component the form owns can reach it by walking up
  // its ownership.
  void SetUp() override {
    form = Make<TComponent>(nullptr);
    form->SetName("form");
    session = new TIB_Session(form.get());
  }
  Owned<TComponent> form;
  TIB_Session* session = nullptr;
};

TEST_F(Owner, AComponentFindsTheSessionByOwnershipAndJoinsItsRegistries) {
  auto* con = new TIB_Connection(form.get());
  auto* tr = new TIB_Transaction(form.get());
  // A new component has no session until CheckSession(true) resolves one through its owner and
  // binds it.
  EXPECT_EQ(con->IB_Session(), nullptr);
  EXPECT_TRUE(con->CheckSession(true));
  EXPECT_TRUE(tr->CheckSession(true));
  EXPECT_EQ(con->IB_Session(), session);
  EXPECT_TRUE(Contains(session->Session_Components, con));
  EXPECT_TRUE(Contains(session->Session_Connections, con));
  EXPECT_TRUE(Contains(session->Session_Transactions, tr));
  // FindConnection looks up the owner-qualified name, that is "form." followed by the connection's
  // name.
  EXPECT_EQ(session->FindConnection("form." + con->Name()), con);
  // Freeing the connection must take it out of both the connection and component registries.
  TComponent::Free(con);
  EXPECT_FALSE(Contains(session->Session_Connections, con));
  EXPECT_FALSE(Contains(session->Session_Components, con));
}

TEST_F(Owner, AStatementWithoutOwnerTakesItsConnectionsSession) {
  auto* con = new TIB_Connection(form.get());
  // With no owner, ownership cannot supply a session; the session comes from the connection set on
  // the next line.
  auto stmt = Make<TIB_TranComponent>(nullptr);
  stmt->SetConnection(con);
  EXPECT_TRUE(stmt->CheckSession(true));
  EXPECT_EQ(stmt->IB_Session(), session);
  EXPECT_EQ(con->IB_Session(), session);
}

TEST_F(Owner, AComponentWithoutOwnerStaysOutOfTheRegistries) {
  auto loose = Make<TIB_Component>(nullptr);
  // SetSession binds the session, but a component with nil ancestry is not added to
  // Session_Components.
  loose->SetSession(session);
  EXPECT_TRUE(loose->HasNilAncestry());
  EXPECT_FALSE(Contains(session->Session_Components, loose.get()));
  // Busy brackets of an ownerless component leave the session's busy level at 0, though the
  // component still holds one reference on the session until reset drops it to 0.
  loose->BeginBusy(false);
  EXPECT_EQ(session->BusyLevel(), 0);
  loose->EndBusy();
  EXPECT_EQ(session->ComponentRefCount(), 1);
  loose.reset();
  EXPECT_EQ(session->ComponentRefCount(), 0);
}

TEST_F(Owner, RebindingABusyComponentMovesItsBrackets) {
  auto* c = new TIB_Component(form.get());
  c->CheckSession(true);
  auto other = Make<TIB_Session>(nullptr);
  std::vector<std::string> events;
  session->OnEndBusy = [&](TObject&) { events.push_back("old EndBusy"); };
  other->OnBeginBusy = [&](TObject&) { events.push_back("new BeginBusy"); };
  other->OnBeginYield = [&](TObject&) { events.push_back("new BeginYield"); };
  c->BeginBusy(false);
  c->BeginBusy(false);
  ASSERT_EQ(session->BusyLevel(), 2);

  // Rebinding at busy level 2 closes the brackets on the old session and reopens them on the new
  // one, firing old EndBusy, then new BeginBusy and BeginYield once each; the new yield level
  // still reads 0 and the component keeps its own level of 2.
  c->SetSession(other.get());
  EXPECT_EQ(session->BusyLevel(), 0);
  EXPECT_EQ(other->BusyLevel(), 2);
  EXPECT_EQ(other->YieldLevel(), 0);
  EXPECT_EQ(c->BusyLevel(), 2);
  EXPECT_EQ(events, (std::vector<std::string>{"old EndBusy", "new BeginBusy", "new BeginYield"}));
  // Two EndBusy calls balance the two brackets that now live on the new session.
  c->EndBusy();
  c->EndBusy();
  EXPECT_EQ(other->BusyLevel(), 0);
}

TEST_F(Owner, AnEndBusyWithoutABeginDoesNotReachTheSession) {
  auto* a = new TIB_Component(form.get());
  auto* b = new TIB_Component(form.get());
  a->CheckSession(true);
  b->CheckSession(true);
  a->BeginBusy(false);
  b->EndBusy();  // b began nothing
  // The session only counts brackets a component opened itself, so b's unmatched EndBusy leaves
  // a's bracket at 1 and b's own level at 0.
  EXPECT_EQ(session->BusyLevel(), 1);
  EXPECT_EQ(b->BusyLevel(), 0);
  a->EndBusy();
  EXPECT_EQ(session->BusyLevel(), 0);
}

TEST_F(Owner, FindComponentEx) {
  auto* con = new TIB_Connection(form.get());
  con->SetName("db");
  auto* inner = new TComponent(form.get());
  inner->SetName("module");
  auto* stmt = new TIB_TranComponent(inner);
  auto* tr = new TIB_Transaction(con);
  tr->SetName("tr1");
  EXPECT_EQ(stmt->FindComponentEx("module"), nullptr);   // module is not among module's components
  EXPECT_EQ(stmt->FindComponentEx("db.tr1"), tr);        // db among form's, tr1 among db's
  // An unknown first segment gives nullptr rather than raising.
  EXPECT_EQ(stmt->FindComponentEx("nothing.tr1"), nullptr);
}

// ---- CheckConnection --------------------------------------------------------------------

TEST_F(Owner, CheckConnectionMessages) {
  // Each row gives the statement's name, its database name, and the message CheckConnection(true)
  // must raise.
  struct Case {
    const char* name;
    const char* databaseName;
    std::string expected;
  };
  // An empty statement name shows as "<no name>" in the qualified name; a database name matching
  // no connection gives the second message with that name appended directly.
  const std::vector<Case> cases = {
      {"stmt", "", std::string(E_MustHaveConnection) + ": form.stmt"},
      {"", "", std::string(E_MustHaveConnection) + ": form.<no name>"},
      {"stmt", "nowhere", std::string(E_UnableToFindConnection) + "nowhere"},
  };
  for (const Case& k : cases) {
    auto* stmt = new TIB_TranComponent(form.get());
    stmt->SetName(k.name);
    stmt->CheckSession(true);
    stmt->SetDatabaseName(k.databaseName);
    // For the same setup, raising mode produces the message and non-raising mode returns false.
    EXPECT_EQ(RaisedBy([&] { stmt->CheckConnection(true); }), k.expected) << k.name << "/" << k.databaseName;
    EXPECT_FALSE(stmt->CheckConnection(false));
    TComponent::Free(stmt);
  }
}

TEST_F(Owner, CheckConnectionTakesTheOnlyConnectionAndConnectsOnRequest) {
  auto* con = new FakeAttachConnection(form.get());
  con->CheckSession(true);
  auto* stmt = new TIB_TranComponent(form.get());
  stmt->CheckSession(true);
  // With a single connection in the session, even a non-raising check binds it, yet returns false
  // while it stays unconnected; the raising check then connects it, exactly once.
  EXPECT_FALSE(stmt->CheckConnection(false));
  EXPECT_EQ(stmt->IB_Connection(), con);
  EXPECT_TRUE(stmt->SetToDefaultConnection());
  EXPECT_TRUE(stmt->CheckConnection(true));
  EXPECT_EQ(con->connects, 1);
}

TEST_F(Owner, AChangedDefaultConnectionIsResolvedAgain) {
  auto* first = new TIB_Connection(form.get());
  auto* second = new TIB_Connection(form.get());
  first->CheckSession(true);
  second->CheckSession(true);
  session->SetDefaultConnection(first);
  auto* stmt = new TIB_TranComponent(form.get());
  stmt->CheckSession(true);
  stmt->CheckConnection(false);
  EXPECT_EQ(stmt->IB_Connection(), first);
  session->SetDefaultConnection(second);
  // Changing the session default drops a connection taken from the old default, so the statement
  // reads nullptr until CheckConnection resolves the new default.
  EXPECT_EQ(stmt->IB_Connection(), nullptr);
  stmt->CheckConnection(false);
  EXPECT_EQ(stmt->IB_Connection(), second);
}

TEST_F(Owner, AConnectionByDatabaseName) {
  auto* con = new TIB_Connection(form.get());
  con->CheckSession(true);
  con->SetDatabaseName("Main");
  auto* stmt = new TIB_TranComponent(form.get());
  stmt->CheckSession(true);
  stmt->SetDatabaseName("Main");
  // A matching database name alone binds the connection, with no CheckConnection call.
  EXPECT_EQ(stmt->IB_Connection(), con);
}

// ---- CheckTransaction ---------------------------------------------------------------------

struct RecordingTransaction : TIB_Transaction {
  using TIB_Transaction::TIB_Transaction;
  // Counts each start and reports success without touching a server.
  bool SysStart() override {
    ++starts;
    return true;
  }
  int starts = 0;
};

TEST_F(Owner, CheckTransactionMakesAnOwnDefaultTransaction) {
  auto* con = new TIB_Connection(form.get());
  con->CheckSession(true);
  auto* stmt = new TIB_TranComponent(form.get());
  stmt->SetName("stmt");
  stmt->SetConnection(con);
  stmt->CheckSession(true);

  // With no transaction set and defaults allowed, a transaction is made: owned by the statement,
  // named "tr" plus the statement name, tied to the statement's connection, auto-committing, and
  // not reported as stored.
  TIB_Transaction* tr = stmt->CheckTransaction(false, tmReadCursor, true);
  ASSERT_NE(tr, nullptr);
  EXPECT_EQ(tr->Name(), "trstmt");
  EXPECT_EQ(tr->Owner(), stmt);
  EXPECT_EQ(tr, stmt->OwnDefaultTransaction());
  EXPECT_EQ(tr->GetConnection(0), con);
  EXPECT_TRUE(tr->GetAutoCommit());
  EXPECT_FALSE(stmt->IsTransactionStored());
  EXPECT_EQ(stmt->CheckTransaction(false, tmReadCursor, true), tr);  // made once

  // Another transaction: the own default one goes.
  auto* other = new RecordingTransaction(form.get());
  other->AddConnection(con);
  // The statement's child count is taken before SetTransaction, to show the own default
  // transaction is removed from its components.
  const int owned = stmt->ComponentCount();
  stmt->SetTransaction(other);
  EXPECT_EQ(stmt->OwnDefaultTransaction(), nullptr);
  EXPECT_EQ(stmt->ComponentCount(), owned - 1);
  // A true first argument starts the transaction, seen as SysStart running once.
  EXPECT_EQ(stmt->CheckTransaction(true, tmReadCursor, true), other);
  EXPECT_EQ(other->starts, 1);
}

TEST_F(Owner, CheckTransactionRefusals) {
  auto* conA = new TIB_Connection(form.get());
  auto* conB = new TIB_Connection(form.get());
  auto* stmt = new TIB_TranComponent(form.get());
  stmt->CheckSession(true);
  stmt->SetConnection(conA);

  auto* foreign = new TIB_Transaction(form.get());
  foreign->AddConnection(conB);
  stmt->SetTransaction(foreign);
  // A transaction lacking the statement's connection is refused with an EIB_StatementError whose
  // Sender is the statement.
  EXPECT_EQ(RaisedBy([&] { stmt->CheckTransaction(false, tmReadCursor, true); }), E_TransactionNotValid);
  try {
    stmt->CheckTransaction(false, tmReadCursor, true);
  } catch (const EIB_StatementError& e) {
    EXPECT_EQ(e.Sender, stmt);
  }

  stmt->SetTransaction(nullptr);
  // With default transactions disallowed and none set, raising mode fails and non-raising mode
  // returns nullptr.
  session->SetAllowDefaultTransaction(false);
  EXPECT_EQ(RaisedBy([&] { stmt->CheckTransaction(false, tmReadCursor, true); }), E_InvalidInternalTransaction);
  EXPECT_EQ(stmt->CheckTransaction(false, tmReadCursor, false), nullptr);
}

TEST_F(Owner, WritesUseTheTransactionForUpdates) {
  auto* con = new TIB_Connection(form.get());
  auto* stmt = new TIB_TranComponent(form.get());
  stmt->CheckSession(true);
  stmt->SetConnection(con);
  auto* reading = new TIB_Transaction(form.get());
  reading->AddConnection(con);
  auto* writing = new TIB_Transaction(form.get());
  writing->AddConnection(con);
  stmt->SetTransaction(reading);
  stmt->SetTransactionForUpdates(writing);
  // Read cursors use the plain transaction, while DML writes and generator IDs use the transaction
  // for updates.
  EXPECT_EQ(stmt->CheckTransaction(false, tmReadCursor, true), reading);
  EXPECT_EQ(stmt->CheckTransaction(false, tmWriteDML, true), writing);
  EXPECT_EQ(stmt->CheckTransaction(false, tmGenID, true), writing);
}

TEST_F(Owner, LinksFollowTheirConnectionAndLetGoWhenItGoes) {
  auto* con = new TIB_Connection(form.get());
  auto* link = new TIB_ConnectionLink(form.get());
  std::vector<TIB_ConnectionEventType> events;
  link->OnProcessEvent = [&](TIB_ConnectionLink&, TIB_ConnectionEventType e) { events.push_back(e); };
  link->SetConnection(con);
  EXPECT_EQ(con->GetConnectionLinkCount(), 1);
  TComponent::Free(con);
  EXPECT_EQ(link->IB_Connection(), nullptr);
  // Setting the connection and losing it on Free each fire a before and an after assignment event,
  // four events in all.
  EXPECT_EQ(events, (std::vector<TIB_ConnectionEventType>{cetBeforeAssignment, cetAfterAssignment,
                                                           cetBeforeAssignment, cetAfterAssignment}));
}

TEST_F(Owner, FocusIsAnnouncedToLinksThatReceiveIt) {
  auto* con = new TIB_Connection(form.get());
  con->CheckSession(true);
  auto* link = new TIB_ConnectionLink(form.get());
  link->CheckSession(true);
  // A link that receives focus is bound to whichever connection announces focus; announcing makes
  // con the session's focused connection and fires OnGainFocus once, and freeing con clears that
  // focus.
  link->SetReceiveFocus(true);
  int gained = 0;
  con->OnGainFocus = [&](TIB_Connection&) { ++gained; };
  con->SetAnnounceFocus(true);
  EXPECT_EQ(session->FocusedConnection(), con);
  EXPECT_EQ(link->IB_Connection(), con);
  EXPECT_EQ(gained, 1);
  TComponent::Free(con);
  EXPECT_EQ(session->FocusedConnection(), nullptr);
}

}  // namespace
}  // namespace lumbro
