#include "rtl/rtlComponent.h"

#include <algorithm>

namespace lumbro {

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->InsertComponent(this);
}

TComponent::~TComponent() {
  // BeforeDestruction normally ran already (Free, owner); this catches a
  // plain delete, where only this class's part is still alive.
  state_ |= csDestroying;
  for (TComponent* c : std::vector<TComponent*>(freeNotifies_)) {
    c->RemoveFreeNotification(this);
    c->Notification(this, TOperation::opRemove);
  }
  freeNotifies_.clear();
  DestroyComponents();
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

void TComponent::Destroying() {
  if (state_ & csDestroying) return;
  state_ |= csDestroying;
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::BeforeDestruction() {
  if (beforeDestructionDone_) return;
  beforeDestructionDone_ = true;
  Destroying();
  Teardown();
  // Owned components get their own first phase while they are whole.
  for (TComponent* c : std::vector<TComponent*>(components_)) c->BeforeDestruction();
}

void TComponent::Free(TComponent* c) {
  if (c == nullptr) return;
  c->BeforeDestruction();
  delete c;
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
