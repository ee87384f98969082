/*
 * Implements a doubly linked string list, a string array over a vector and a string map, with
 * POSITION as an opaque cursor. In the list a POSITION is a node's address, in the map the address
 * of a stored key, and null marks the end in both. List insertions and removals keep head_, tail_
 * and count_ in step, and the other list methods rely on that.
 */
#include "platform/mfc/collections.h"

#include <stdexcept>

struct CStringList::Node {
    Node* next;
    Node* prev;
    CString value;
};

CStringList::CStringList(INT_PTR) {}

CStringList::~CStringList() { RemoveAll(); }

// Every dereference of a list POSITION passes through here, so a null one, including the head or
// tail of an empty list, throws instead of being followed. A non-null POSITION isn't checked and
// must belong to a living node.
CStringList::Node* CStringList::node(POSITION pos) {
    if (!pos) throw std::out_of_range("CStringList: null POSITION");
    return reinterpret_cast<Node*>(pos);
}

static POSITION position_of(void* n) { return reinterpret_cast<POSITION>(n); }

CString& CStringList::GetHead() { return node(position_of(head_))->value; }
const CString& CStringList::GetHead() const { return node(position_of(head_))->value; }
CString& CStringList::GetTail() { return node(position_of(tail_))->value; }
const CString& CStringList::GetTail() const { return node(position_of(tail_))->value; }

// An empty list goes to AddTail, which sets both ends. Otherwise InsertBefore gets a non-null
// position, so its own fallback to AddHead can't recurse.
POSITION CStringList::AddHead(const CString& value) {
    return head_ ? InsertBefore(position_of(head_), value) : AddTail(value);
}

POSITION CStringList::AddTail(const CString& value) {
    // The new node points back to the old tail before tail_ moves. In an empty list tail_ is null,
    // so the node becomes the head as well.
    Node* n = new Node{nullptr, tail_, value};
    (tail_ ? tail_->next : head_) = n;
    tail_ = n;
    ++count_;
    return position_of(n);
}

void CStringList::AddTail(const CStringList* other) {
    if (!other) return;
    std::vector<CString> copy;  // other may be this list
    // The strings are gathered first because appending a list to itself while walking it would
    // never reach the end.
    for (POSITION p = other->GetHeadPosition(); p;) copy.push_back(other->GetNext(p));
    for (const CString& s : copy) AddTail(s);
}

CString CStringList::RemoveHead() {
    // The value is copied before RemoveAt frees its node. On an empty list GetHead throws before
    // anything has changed.
    CString v = GetHead();
    RemoveAt(position_of(head_));
    return v;
}

CString CStringList::RemoveTail() {
    CString v = GetTail();
    RemoveAt(position_of(tail_));
    return v;
}

void CStringList::RemoveAll() {
    while (head_) {
        Node* n = head_;
        head_ = n->next;
        delete n;
    }
    tail_ = nullptr;
    count_ = 0;
}

POSITION CStringList::GetHeadPosition() const { return position_of(head_); }
POSITION CStringList::GetTailPosition() const { return position_of(tail_); }

CString& CStringList::GetNext(POSITION& pos) {
    Node* n = node(pos);
    // The cursor moves on before the value is returned, and becomes null after the last node,
    // which ends a caller's loop. A caller that saved the old position may remove that node and
    // continue.
    pos = position_of(n->next);
    return n->value;
}
const CString& CStringList::GetNext(POSITION& pos) const {
    Node* n = node(pos);
    pos = position_of(n->next);
    return n->value;
}
CString& CStringList::GetPrev(POSITION& pos) {
    Node* n = node(pos);
    pos = position_of(n->prev);
    return n->value;
}
const CString& CStringList::GetPrev(POSITION& pos) const {
    Node* n = node(pos);
    pos = position_of(n->prev);
    return n->value;
}
CString& CStringList::GetAt(POSITION pos) { return node(pos)->value; }
const CString& CStringList::GetAt(POSITION pos) const { return node(pos)->value; }
void CStringList::SetAt(POSITION pos, const CString& value) { node(pos)->value = value; }

void CStringList::RemoveAt(POSITION pos) {
    // A missing neighbour means the node is at an end, so head_ or tail_ is updated instead.
    // Removing the only node sets both to null.
    Node* n = node(pos);
    (n->prev ? n->prev->next : head_) = n->next;
    (n->next ? n->next->prev : tail_) = n->prev;
    delete n;
    --count_;
}

POSITION CStringList::InsertBefore(POSITION pos, const CString& value) {
    if (!pos) return AddHead(value);
    Node* at = node(pos);
    Node* n = new Node{at, at->prev, value};
    (at->prev ? at->prev->next : head_) = n;
    at->prev = n;
    ++count_;
    return position_of(n);
}

POSITION CStringList::InsertAfter(POSITION pos, const CString& value) {
    if (!pos) return AddTail(value);
    Node* at = node(pos);
    Node* n = new Node{at->next, at, value};
    (at->next ? at->next->prev : tail_) = n;
    at->next = n;
    ++count_;
    return position_of(n);
}

POSITION CStringList::Find(const char* value, POSITION start_after) const {
    // The search begins after start_after, so passing the previous result finds the next match,
    // and null starts at the head.
    for (Node* n = start_after ? node(start_after)->next : head_; n; n = n->next)
        if (n->value == value) return position_of(n);
    return nullptr;
}

POSITION CStringList::FindIndex(INT_PTR index) const {
    // Valid indexes are 0 to count_ - 1; others give null, so the walk below never runs off the
    // end.
    if (index < 0 || index >= count_) return nullptr;
    Node* n = head_;
    while (index-- > 0) n = n->next;
    return position_of(n);
}

void CStringArray::SetSize(INT_PTR new_size, INT_PTR) {
    items_.resize(new_size > 0 ? size_t(new_size) : 0);
}

INT_PTR CStringArray::Add(const CString& value) {
    items_.push_back(value);
    return GetUpperBound();
}

void CStringArray::InsertAt(INT_PTR index, const CString& value, INT_PTR count) {
    if (index < 0 || count < 0) throw std::out_of_range("CStringArray::InsertAt");
    // An index past the end first fills the gap with empty strings: inserting one value at 4 into
    // an array of 2 grows it to 4, then to 5.
    if (size_t(index) > items_.size()) items_.resize(size_t(index));
    items_.insert(items_.begin() + index, size_t(count), value);
}

void CStringArray::RemoveAt(INT_PTR index, INT_PTR count) {
    // The range must lie wholly inside the array; it is refused as a whole, not shortened. A count
    // of zero at the end is allowed and removes nothing.
    if (index < 0 || count < 0 || size_t(index) + size_t(count) > items_.size())
        throw std::out_of_range("CStringArray::RemoveAt");
    items_.erase(items_.begin() + index, items_.begin() + index + count);
}

INT_PTR CStringArray::Append(const CStringArray& other) {
    // The old size is the index of the first appended element, so it is read before the insertion.
    INT_PTR first = GetSize();
    std::vector<CString> copy = other.items_;  // other may be this array
    items_.insert(items_.end(), copy.begin(), copy.end());
    return first;
}

void CStringArray::Copy(const CStringArray& other) {
    if (&other != this) items_ = other.items_;
}

CMapStringToString::CMapStringToString(INT_PTR) {}

BOOL CMapStringToString::Lookup(const char* key, CString& value) const {
    auto it = map_.find(CString(key));
    if (it == map_.end()) return FALSE;
    // value is written only when the key is found; on FALSE it keeps what the caller had.
    value = it->second;
    return TRUE;
}

BOOL CMapStringToString::RemoveKey(const char* key) { return map_.erase(CString(key)) ? TRUE : FALSE; }

POSITION CMapStringToString::GetStartPosition() const {
    return map_.empty() ? nullptr : position_of(const_cast<CString*>(&map_.begin()->first));
}

void CMapStringToString::GetNextAssoc(POSITION& pos, CString& key, CString& value) const {
    if (!pos) throw std::out_of_range("CMapStringToString: null POSITION");
    // The cursor's key is looked up again to get an iterator, so the key must still be in the map
    // when this is called.
    auto it = map_.find(*reinterpret_cast<const CString*>(pos));
    if (it == map_.end()) throw std::out_of_range("CMapStringToString: stale POSITION");
    key = it->first;
    value = it->second;
    // The step comes after key and value are copied out, and pos then names the following key, or
    // null once the last pair has been delivered.
    ++it;
    pos = it == map_.end() ? nullptr : position_of(const_cast<CString*>(&it->first));
}
