// Lists of (item pointer, u32 tag) pairs. The list stores the caller's
// pointer and never owns it. A node handle is a view of its list starting
// at that node; it goes stale when the entry is removed or the list released.
// Every call takes the state lock: the worker touches the call list too.
#include "core.h"
#include "engine_internal.h"

namespace kiv {
namespace {

struct List;
struct Node {
  KivHandle self = 0;
  List* list = nullptr;
  Node* prev = nullptr;
  Node* next = nullptr;
  void* item = nullptr;
  uint32_t tag = 0;
};
struct List {
  KivHandle self = 0;
  Node* head = nullptr;
  Node* tail = nullptr;
};

HandleTable<List> g_lists(KIV_HT_LIST);
HandleTable<Node> g_nodes(KIV_HT_NODE);

Node* make_node(List* l, void* item, uint32_t tag) {
  Node* n = new (std::nothrow) Node();
  if (!n) return nullptr;
  n->self = g_nodes.add(n);
  if (!n->self) {
    delete n;
    return nullptr;
  }
  n->list = l;
  n->item = item;
  n->tag = tag;
  return n;
}

void unlink(Node* n) {
  List* l = n->list;
  if (n->prev) n->prev->next = n->next;
  else l->head = n->next;
  if (n->next) n->next->prev = n->prev;
  else l->tail = n->prev;
  g_nodes.remove(n->self);
  delete n;
}

Node* first_of(Node* from, uint32_t tag) {
  for (Node* n = from; n; n = n->next)
    if (n->tag == tag) return n;
  return nullptr;
}

}  // namespace
}  // namespace kiv

using namespace kiv;

extern "C" {

KivHandle KIVAPI KivListCreate(void) try {
  StateGuard g;
  List* l = new (std::nothrow) List();
  if (!l) return 0;
  l->self = g_lists.add(l);
  if (!l->self) {
    delete l;
    return 0;
  }
  return l->self;
}
KIV_CATCH(0)

int KIVAPI KivListPush(KivHandle list, void* item, uint32_t tag) try {
  StateGuard g;
  List* l = g_lists.get(list);
  if (!l) return 0;
  Node* n = make_node(l, item, tag);
  if (!n) return 0;
  n->next = l->head;
  if (l->head) l->head->prev = n;
  else l->tail = n;
  l->head = n;
  return 1;
}
KIV_CATCH(0)

int KIVAPI KivListPushLast(KivHandle list, void* item, uint32_t tag) try {
  StateGuard g;
  List* l = g_lists.get(list);
  if (!l) return 0;
  Node* n = make_node(l, item, tag);
  if (!n) return 0;
  n->prev = l->tail;
  if (l->tail) l->tail->next = n;
  else l->head = n;
  l->tail = n;
  return 1;
}
KIV_CATCH(0)

void* KIVAPI KivListPop(KivHandle list, uint32_t tag) try {
  StateGuard g;
  List* l = g_lists.get(list);
  if (!l) return nullptr;
  Node* n = first_of(l->head, tag);
  if (!n) return nullptr;
  void* item = n->item;
  unlink(n);
  return item;
}
KIV_CATCH(nullptr)

void* KIVAPI KivListPopFirst(KivHandle list) try {
  StateGuard g;
  List* l = g_lists.get(list);
  if (!l || !l->head) return nullptr;
  void* item = l->head->item;
  unlink(l->head);
  return item;
}
KIV_CATCH(nullptr)

KivHandle KIVAPI KivListFind(KivHandle list, uint32_t tag) try {
  StateGuard g;
  List* l = g_lists.get(list);
  if (!l) return 0;
  Node* n = first_of(l->head, tag);
  return n ? n->self : 0;
}
KIV_CATCH(0)

KivHandle KIVAPI KivListFindNext(KivHandle node, uint32_t) try {
  StateGuard g;
  Node* n = g_nodes.get(node);
  if (!n) return 0;
  Node* m = first_of(n->next, n->tag);
  return m ? m->self : 0;
}
KIV_CATCH(0)

// With a node the count runs over the node's own tag from that node on, so
// (node, 0, 0) is the node's item whatever the tag argument says.
void* KIVAPI KivListGetData(KivHandle listOrNode, uint32_t tag, uint32_t index) try {
  StateGuard g;
  Node* n;
  if (List* l = g_lists.get(listOrNode)) {
    n = first_of(l->head, tag);
  } else if (Node* start = g_nodes.get(listOrNode)) {
    n = start;
    tag = start->tag;
  } else {
    return nullptr;
  }
  for (uint32_t i = 0; n && i < index; ++i) n = first_of(n->next, tag);
  return n ? n->item : nullptr;
}
KIV_CATCH(nullptr)

int KIVAPI KivListGetDataCount(KivHandle list, uint32_t tag) try {
  StateGuard g;
  List* l = g_lists.get(list);
  if (!l) return 0;
  int count = 0;
  for (Node* n = l->head; n; n = n->next)
    if (n->tag == tag) ++count;
  return count;
}
KIV_CATCH(0)

int KIVAPI KivListDelete(KivHandle list, void* item) try {
  StateGuard g;
  List* l = g_lists.get(list);
  if (!l) return 0;
  for (Node* n = l->head; n; n = n->next)
    if (n->item == item) {
      unlink(n);
      return 1;
    }
  return 0;
}
KIV_CATCH(0)

void KIVAPI KivListRelease(KivHandle list) try {
  StateGuard g;
  List* l = g_lists.remove(list);
  if (!l) return;
  while (l->head) unlink(l->head);
  delete l;
}
KIV_CATCH()

}  // extern "C"

namespace kiv {
void lists_release_all() {
  StateGuard g;
  std::vector<KivHandle> all;
  g_lists.for_each([&](KivHandle h, List*) { all.push_back(h); });
  for (KivHandle h : all) KivListRelease(h);
}
}  // namespace kiv
