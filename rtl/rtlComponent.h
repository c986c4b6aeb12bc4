// Owner components. A component has an owner (or none) and owns the
// components created with it as owner. It is destroyed in two phases: the
// first, with virtual dispatch intact, runs its Teardown(), tells its linked
// peers that it goes, and frees the components it owns completely (last
// created first) while it is still whole; the second is its destructor.
// Only Free(), TComponentDeleter and the owner destroy a component, so the
// first phase always runs: the destructor is protected, and a component that
// reaches it another way stops the program (see docs/design.md).
#pragma once

#include <string>
#include <vector>

#include "rtl/rtlObject.h"

namespace lumbro {

enum TComponentStateFlag : unsigned {
  csLoading = 1u << 0,
  csDestroying = 1u << 1,
  csDesigning = 1u << 2,
  csFixups = 1u << 3,
};

enum class TOperation { opInsert, opRemove };

class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int index) const { return components_.at(static_cast<size_t>(index)); }

  unsigned ComponentState() const { return state_; }
  bool IsDestroying() const { return (state_ & csDestroying) != 0; }
  bool IsLoading() const { return (state_ & csLoading) != 0; }

  void InsertComponent(TComponent* c);
  void RemoveComponent(TComponent* c);
  // Tells every owned component (and the owner) that c comes or goes.
  void FreeNotification(TComponent* c);
  void RemoveFreeNotification(TComponent* c);

  void Destroying();

  // Runs the first phase, then deletes. Accepts nullptr. A component whose
  // first phase is already running (it is freed from inside one of its own
  // or a peer's events while it goes) is left alone: the call that started
  // its first phase deletes it.
  static void Free(TComponent* c);

 protected:
  // Checks that the first phase ran; see the top of this file.
  ~TComponent() override;

  virtual void Notification(TComponent* c, TOperation op);
  // Override for teardown work that needs the whole object (closing,
  // disconnecting, link events). Overrides call the base's last. The owned
  // components are still there while it runs.
  virtual void Teardown() {}
  void SetState(unsigned flag, bool on) { state_ = on ? (state_ | flag) : (state_ & ~flag); }

 private:
  enum class TPhase : unsigned char { Alive, TearingDown, TornDown };

  // The first phase: Teardown(), free notifications to the linked peers, the
  // owned components freed last created first, then leaving the owner.
  void BeforeDestruction();
  void DestroyComponents();
  void NotifyPeersOfRemoval();

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
  unsigned state_ = 0;
  TPhase phase_ = TPhase::Alive;
};

// unique_ptr deleter that runs the first teardown phase.
struct TComponentDeleter {
  void operator()(TComponent* c) const { TComponent::Free(c); }
};

}  // namespace lumbro
