// Owner components: an owner deletes what it owns when it goes. A component
// whose teardown runs through virtual methods overrides Teardown(); Free()
// and the owner run it once, through BeforeDestruction(), while the object is
// still whole (see docs/design.md).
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
  ~TComponent() override;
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
  // First phase of teardown, with virtual dispatch intact: runs Teardown()
  // of this component and then of the components it owns. Runs once.
  void BeforeDestruction();

  // Runs the first phase, then deletes. Accepts nullptr.
  static void Free(TComponent* c);

 protected:
  virtual void Notification(TComponent* c, TOperation op);
  // Override for teardown work that needs the whole object (closing,
  // disconnecting, link events). Overrides call the base's last.
  virtual void Teardown() {}
  void SetState(unsigned flag, bool on) { state_ = on ? (state_ | flag) : (state_ & ~flag); }

 private:
  void DestroyComponents();

  TComponent* owner_ = nullptr;
  std::string name_;
  std::vector<TComponent*> components_;
  std::vector<TComponent*> freeNotifies_;
  unsigned state_ = 0;
  bool beforeDestructionDone_ = false;
};

// unique_ptr deleter that runs the first teardown phase.
struct TComponentDeleter {
  void operator()(TComponent* c) const { TComponent::Free(c); }
};

}  // namespace lumbro
