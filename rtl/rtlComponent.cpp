// Owner components and their two-phase destruction.
#include "rtl/rtlComponent.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace lumbro {

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  if (phase_ == TPhase::TornDown) return;
  if (std::uncaught_exceptions() == 0) {
    // A plain delete (or a component that lived on the stack or as a member)
    // skipped the first phase: the parts of the derived classes are gone
    // already, and the owned components and linked peers would be left to
    // an object that no longer exists. That is a fault in the caller.
    std::fputs("TComponent destroyed without TComponent::Free: its teardown did not run\n", stderr);
    std::abort();
  }
  // A constructor further down raised: the object never was whole. Leave
  // the owner and the peers and free what was made so far.
  state_ |= csDestroying;
  for (TComponent* c : std::vector<TComponent*>(freeNotifies_)) c->RemoveFreeNotification(this);
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::Destroying() {
  if (state_ & csDestroying) return;
  state_ |= csDestroying;
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::BeforeDestruction() {
  phase_ = TPhase::TearingDown;
  Destroying();
  Teardown();
  NotifyPeersOfRemoval();
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
  phase_ = TPhase::TornDown;
}

void TComponent::Free(TComponent* c) {
  if (c == nullptr || c->phase_ != TPhase::Alive) return;
  c->BeforeDestruction();
  delete c;
}

void TComponent::NotifyPeersOfRemoval() {
  // A peer's notice may free other peers or link new ones: take them one at
  // a time from the live list.
  while (!freeNotifies_.empty()) {
    TComponent* c = freeNotifies_.back();
    freeNotifies_.pop_back();
    c->RemoveFreeNotification(this);
    c->Notification(this, TOperation::opRemove);
  }
}

void TComponent::DestroyComponents() {
  while (!components_.empty()) {
    TComponent* c = components_.back();
    RemoveComponent(c);
    Free(c);
  }
}

void TComponent::InsertComponent(TComponent* c) {
  if (c->owner_ != nullptr) c->owner_->RemoveComponent(c);
  components_.push_back(c);
  c->owner_ = this;
  Notification(c, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* c) {
  auto it = std::find(components_.begin(), components_.end(), c);
  if (it == components_.end()) return;
  Notification(c, TOperation::opRemove);
  components_.erase(std::find(components_.begin(), components_.end(), c));
  c->owner_ = nullptr;
}

void TComponent::FreeNotification(TComponent* c) {
  if (c == nullptr || c == this) return;
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), c) == freeNotifies_.end()) {
    freeNotifies_.push_back(c);
    c->FreeNotification(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* c) {
  auto it = std::find(freeNotifies_.begin(), freeNotifies_.end(), c);
  if (it != freeNotifies_.end()) {
    freeNotifies_.erase(it);
    c->RemoveFreeNotification(this);
  }
}

void TComponent::Notification(TComponent* c, TOperation op) {
  if (op == TOperation::opRemove && c != nullptr) RemoveFreeNotification(c);
}

}  // namespace lumbro
