/*
 * Checks `TComponent` ownership and teardown. An owner frees what it owns in two phases: the
 * owner's own `Teardown` runs first, then each owned part is torn down and deleted, last created
 * first, and the owner is deleted at the end. Peers that asked for free notification hear about
 * the removal through `Notification` before anything is deleted, so they can drop their pointers.
 * The tests also cover a free started inside a peer's event, a second free of an object already
 * being freed, a constructor that throws, and a plain `delete` that bypasses `Free`.
 */
#include "rtl/rtlComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace lumbro {
namespace {

// Components are destroyed only through `TComponent::Free`, `TComponentDeleter` or their owner, so
// a plain local or `delete` must not compile.
static_assert(!std::is_destructible_v<TComponent>, "only Free, the deleter and the owner destroy a component");

// A shared log of teardown and delete steps. Each test clears it first and compares the exact
// order.
std::vector<std::string> g_log;

// `Kind` is virtual, and `Teardown` runs before any destructor. That is why the part created as
// `Special` still reports "special" while it is torn down.
TEST(Component, OwnerFreesOwnedCompletelyAfterItsTeardownLastCreatedFirst) {
  struct Part : TComponent {
    Part(TComponent* owner, std::string n) : TComponent(owner), name(std::move(n)) {}
    void Teardown() override {
      g_log.push_back("before " + name + " " + Kind());
      TComponent::Teardown();
    }
    virtual std::string Kind() const { return "part"; }
    ~Part() override { g_log.push_back("delete " + name); }
    std::string name;
  };
  struct Special : Part {
    using Part::Part;
    std::string Kind() const override { return "special"; }
  };
  g_log.clear();
  auto* owner = new Part(nullptr, "owner");
  new Part(owner, "first");
  new Special(owner, "second");
  EXPECT_EQ(owner->ComponentCount(), 2);
  TComponent::Free(owner);
  const std::vector<std::string> expected = {"before owner part", "before second special", "delete second",
                                             "before first part", "delete first",          "delete owner"};
  EXPECT_EQ(g_log, expected);
}

// A connection-like owner whose statements sit in a list of its own, and
// peers (data-source-like links) that point at it without being owned.
class Conn;

// The statement records itself in its connection's list on construction and removes itself on
// deletion. The connection also owns it as a component.
class Stmt : public TComponent {
 public:
  Stmt(Conn* conn, std::string name);
  std::string name;

 protected:
  void Teardown() override {
    g_log.push_back("teardown " + name);
    TComponent::Teardown();
  }
  // Leaves its connection's list: the connection must still be whole.
  ~Stmt() override;

 private:
  // Not owned. The statement relies on the owner deleting its parts before itself, so `conn_` is
  // still valid in `~Stmt`.
  Conn* conn_;
};

class Conn : public TComponent {
 public:
  explicit Conn(std::string n) : name(std::move(n)) {}
  std::string name;
  std::vector<Stmt*> statements;
  std::function<void()> OnDisconnect;

 protected:
  // Logs how many statements are still present when teardown starts: all of them, since parts go
  // only afterwards. `OnDisconnect` lets a test run code in the middle of the connection's
  // teardown.
  void Teardown() override {
    g_log.push_back("teardown " + name + " with " + std::to_string(statements.size()));
    if (OnDisconnect) OnDisconnect();
    TComponent::Teardown();
  }
  // A removal that is not one of the statements is a linked peer being freed.
  void Notification(TComponent* c, TOperation op) override {
    if (op == TOperation::opRemove && dynamic_cast<Stmt*>(c) == nullptr) g_log.push_back(name + " forgets a peer");
    TComponent::Notification(c, op);
  }
  ~Conn() override { g_log.push_back("delete " + name); }
};

Stmt::Stmt(Conn* conn, std::string n) : TComponent(conn), name(std::move(n)), conn_(conn) {
  conn_->statements.push_back(this);
}

Stmt::~Stmt() {
  // Runs while the connection still exists, so its statement count drops one step at a time.
  std::erase(conn_->statements, this);
  g_log.push_back("delete " + name + " leaves " + std::to_string(conn_->statements.size()));
}

class Link : public TComponent {
 public:
  explicit Link(std::string n) : name(std::move(n)) {}
  // Drops the notification request on the old connection before registering with the new one, so a
  // connection is never left notifying a link that no longer points at it.
  void SetConn(Conn* c) {
    if (conn) conn->RemoveFreeNotification(this);
    conn = c;
    if (conn) conn->FreeNotification(this);
  }
  // An event of the link; afterwards the link looks at its connection.
  void Fire() {
    if (OnEvent) OnEvent();
    g_log.push_back(name + (conn ? " still linked" : " unlinked"));
  }
  std::string name;
  Conn* conn = nullptr;
  std::function<void()> OnEvent;

 protected:
  // Clears the pointer when the linked connection goes, so `Fire` and later code never reach a
  // deleted connection.
  void Notification(TComponent* c, TOperation op) override {
    if (op == TOperation::opRemove && c == conn) {
      conn = nullptr;
      g_log.push_back(name + " drops its connection");
    }
    TComponent::Notification(c, op);
  }
  ~Link() override { g_log.push_back("delete " + name); }
};

class ComponentLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    conn = new Conn("conn");
    new Stmt(conn, "s1");
    new Stmt(conn, "s2");
    l1 = new Link("l1");
    l2 = new Link("l2");
    l1->SetConn(conn);
    l2->SetConn(conn);
  }
  // Tests that free a link themselves set its pointer to null before this runs.
  void TearDown() override {
    TComponent::Free(l1);
    TComponent::Free(l2);
  }
  Conn* conn = nullptr;
  Link* l1 = nullptr;
  Link* l2 = nullptr;
};

// Freeing the connection: its teardown runs with both statements present, the links are told in
// reverse order of registration, then the statements go last created first, and the connection is
// deleted last.
const std::vector<std::string> kConnGoes = {"teardown conn with 2", "l2 drops its connection",
                                            "l1 drops its connection", "teardown s2",
                                            "delete s2 leaves 1",   "teardown s1",
                                            "delete s1 leaves 0",   "delete conn"};

TEST_F(ComponentLinks, OwnerFreedBeforeItsLinkedPeers) {
  TComponent::Free(conn);
  EXPECT_EQ(g_log, kConnGoes);
  EXPECT_EQ(l1->conn, nullptr);
  EXPECT_EQ(l2->conn, nullptr);
  g_log.clear();
  TComponent::Free(l1);
  l1 = nullptr;
  EXPECT_EQ(g_log, std::vector<std::string>{"delete l1"});
}

// Freeing a link first tells the connection it was linked to. Afterwards the connection's teardown
// notifies only l2.
TEST_F(ComponentLinks, PeerFreedFirst) {
  TComponent::Free(l1);
  l1 = nullptr;
  EXPECT_EQ(g_log, (std::vector<std::string>{"conn forgets a peer", "delete l1"}));
  g_log.clear();
  TComponent::Free(conn);
  const std::vector<std::string> expected = {"teardown conn with 2", "l2 drops its connection", "teardown s2",
                                             "delete s2 leaves 1",   "teardown s1",
                                             "delete s1 leaves 0",   "delete conn"};
  EXPECT_EQ(g_log, expected);
}

// The connection is freed completely inside l1's handler. When `Fire` resumes, l1 already sees a
// null connection.
TEST_F(ComponentLinks, OwnerFreedFromInsideAPeersEvent) {
  l1->OnEvent = [this] { TComponent::Free(conn); };
  l1->Fire();
  std::vector<std::string> expected = kConnGoes;
  expected.push_back("l1 unlinked");
  EXPECT_EQ(g_log, expected);
}

// The nested `Free` does nothing while the first call is under way. "l1 still linked" comes right
// after the teardown line because `OnDisconnect` runs before the peers are notified.
TEST_F(ComponentLinks, FreeingAnOwnerAgainWhileItGoesIsLeftToTheFirstCall) {
  // The connection's teardown fires the link's event, whose handler frees
  // the connection once more: it goes once, when its first phase is done.
  conn->OnDisconnect = [this] { l1->Fire(); };
  l1->OnEvent = [this] { TComponent::Free(conn); };
  TComponent::Free(conn);
  std::vector<std::string> expected = kConnGoes;
  expected.insert(expected.begin() + 1, "l1 still linked");
  EXPECT_EQ(g_log, expected);
  EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "delete conn"), 1);
}

// When a constructor throws, the half-built component must leave its owner (count 0) and free what
// it had already created, here "inner". The owner itself lives on in a `unique_ptr` with
// `TComponentDeleter` until the test ends.
TEST(Component, ConstructorThatRaisesLeavesItsOwnerAndFreesItsParts) {
  struct Part : TComponent {
    Part(TComponent* owner, std::string n) : TComponent(owner), name(std::move(n)) {}
    ~Part() override { g_log.push_back("delete " + name); }
    std::string name;
  };
  struct Failing : TComponent {
    explicit Failing(TComponent* owner) : TComponent(owner) {
      new Part(this, "inner");
      throw std::runtime_error("cannot");
    }
  };
  g_log.clear();
  std::unique_ptr<TComponent, TComponentDeleter> owner(new Part(nullptr, "owner"));
  EXPECT_THROW(new Failing(owner.get()), std::runtime_error);
  EXPECT_EQ(owner->ComponentCount(), 0);
  EXPECT_EQ(g_log, std::vector<std::string>{"delete inner"});
}

// A subclass that makes the destructor public again can be deleted plainly. Doing so must abort
// with a message naming `TComponent::Free`.
TEST(ComponentDeathTest, PlainDeleteThatSkipsTheFirstPhaseStopsTheProgram) {
  // A class that makes its destructor public again can be deleted plainly;
  // that is caught at once rather than leaving its parts behind.
  struct Exposed : TComponent {
    ~Exposed() override = default;
  };
  EXPECT_DEATH(
      {
        auto* c = new Exposed();
        delete c;
      },
      "without TComponent::Free");
}

}  // namespace
}  // namespace lumbro
