// The node list's index lists: the singly linked lists of nodes that keep the rows with cached
// changes in the order they were made.
#include "db/client/IB_NodeList.h"

namespace lumbro {

void TIB_NodeList::AddToNodeIndexList(TIB_NodeIndexList& AList, TIB_Node* ANode, bool AddToHead) {
  auto* item = new TIB_NodeIndexItem{nullptr, ANode};
  if (AddToHead) {
    item->Next = AList.Head;
    AList.Head = item;
    if (!AList.Tail) AList.Tail = item;
  } else {
    (AList.Tail ? AList.Tail->Next : AList.Head) = item;
    AList.Tail = item;
  }
}

void TIB_NodeList::UnlinkIndexItem(TIB_NodeIndexList& AList, TIB_NodeIndexItem* AItem, TIB_NodeIndexItem* APrev) {
  (APrev ? APrev->Next : AList.Head) = AItem->Next;
  if (AList.Tail == AItem) AList.Tail = APrev;
  delete AItem;
}

bool TIB_NodeList::RemoveFromNodeIndexList(TIB_NodeIndexList& AList, TIB_Node* ANode) {
  TIB_NodeIndexItem* prev = nullptr;
  for (TIB_NodeIndexItem* i = AList.Head; i; prev = i, i = i->Next) {
    if (i->Node == ANode) {
      UnlinkIndexItem(AList, i, prev);
      return true;
    }
  }
  return false;
}

void TIB_NodeList::DestroyNodeIndexList(TIB_NodeIndexList& AList) {
  while (AList.Head) {
    TIB_NodeIndexItem* next = AList.Head->Next;
    delete AList.Head;
    AList.Head = next;
  }
  AList.Tail = nullptr;
}

void TIB_NodeList::RemoveFromCU(TIB_Node* ANode) {
  if (RemoveFromNodeIndexList(FcuList, ANode)) ++FcuGen;
}

}  // namespace lumbro
