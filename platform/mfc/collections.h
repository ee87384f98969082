// The window-class library's string collections: a doubly linked list walked by POSITION, a
// growable array and a map from string to string. Like the library's, they cannot be copied
// (copy their entries); the block size given to a list or map only tuned the library's allocator
// and is accepted for the same calls.
#pragma once

#include <map>
#include <vector>

#include "platform/mfc/cstring.h"
#include "platform/win32/types.h"

// A place in a list or map, null past the end.
struct __POSITION;
using POSITION = __POSITION*;

class CStringList {
public:
    explicit CStringList(INT_PTR block_size = 10);
    ~CStringList();
    CStringList(const CStringList&) = delete;
    CStringList& operator=(const CStringList&) = delete;

    INT_PTR GetCount() const { return count_; }
    INT_PTR GetSize() const { return count_; }
    BOOL IsEmpty() const { return count_ == 0; }

    CString& GetHead();
    const CString& GetHead() const;
    CString& GetTail();
    const CString& GetTail() const;
    POSITION AddHead(const CString& value);
    POSITION AddTail(const CString& value);
    // Appends copies of another list's entries.
    void AddTail(const CStringList* other);
    CString RemoveHead();
    CString RemoveTail();
    void RemoveAll();

    POSITION GetHeadPosition() const;
    POSITION GetTailPosition() const;
    // The entry at `pos`; `pos` moves to the next (or previous) one.
    CString& GetNext(POSITION& pos);
    const CString& GetNext(POSITION& pos) const;
    CString& GetPrev(POSITION& pos);
    const CString& GetPrev(POSITION& pos) const;
    CString& GetAt(POSITION pos);
    const CString& GetAt(POSITION pos) const;
    void SetAt(POSITION pos, const CString& value);
    void RemoveAt(POSITION pos);
    POSITION InsertBefore(POSITION pos, const CString& value);
    POSITION InsertAfter(POSITION pos, const CString& value);
    // The first entry equal to `value` after `start_after` (from the head when null), or null.
    POSITION Find(const char* value, POSITION start_after = nullptr) const;
    // The entry at a zero-based index, or null.
    POSITION FindIndex(INT_PTR index) const;

private:
    struct Node;
    static Node* node(POSITION pos);
    Node* head_ = nullptr;
    Node* tail_ = nullptr;
    INT_PTR count_ = 0;
};

class CStringArray {
public:
    CStringArray() = default;
    CStringArray(const CStringArray&) = delete;
    CStringArray& operator=(const CStringArray&) = delete;

    INT_PTR GetSize() const { return INT_PTR(items_.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    INT_PTR GetUpperBound() const { return GetSize() - 1; }
    BOOL IsEmpty() const { return items_.empty(); }
    // Grows with empty strings or shrinks to `new_size` entries.
    void SetSize(INT_PTR new_size, INT_PTR grow_by = -1);

    // Entries outside 0..GetUpperBound() throw std::out_of_range.
    const CString& GetAt(INT_PTR index) const { return items_.at(size_t(index)); }
    void SetAt(INT_PTR index, const CString& value) { items_.at(size_t(index)) = value; }
    CString& ElementAt(INT_PTR index) { return items_.at(size_t(index)); }
    const CString& operator[](INT_PTR index) const { return GetAt(index); }
    CString& operator[](INT_PTR index) { return ElementAt(index); }

    // Returns the new entry's index.
    INT_PTR Add(const CString& value);
    void InsertAt(INT_PTR index, const CString& value, INT_PTR count = 1);
    void RemoveAt(INT_PTR index, INT_PTR count = 1);
    void RemoveAll() { items_.clear(); }
    // Appends (or becomes) copies of another array's entries.
    INT_PTR Append(const CStringArray& other);
    void Copy(const CStringArray& other);

private:
    std::vector<CString> items_;
};

// Keys are compared exactly (with their case). Walking the map visits every key once, in an order
// of the map's choosing.
class CMapStringToString {
public:
    explicit CMapStringToString(INT_PTR block_size = 10);
    CMapStringToString(const CMapStringToString&) = delete;
    CMapStringToString& operator=(const CMapStringToString&) = delete;

    INT_PTR GetCount() const { return INT_PTR(map_.size()); }
    INT_PTR GetSize() const { return GetCount(); }
    BOOL IsEmpty() const { return map_.empty(); }

    // TRUE and the value when the key is there.
    BOOL Lookup(const char* key, CString& value) const;
    void SetAt(const char* key, const CString& value) { map_[CString(key)] = value; }
    // The value of a key, made empty when the key is new.
    CString& operator[](const char* key) { return map_[CString(key)]; }
    BOOL RemoveKey(const char* key);
    void RemoveAll() { map_.clear(); }

    POSITION GetStartPosition() const;
    // The entry at `pos`; `pos` moves to the next one (null after the last).
    void GetNextAssoc(POSITION& pos, CString& key, CString& value) const;

private:
    std::map<CString, CString> map_;
};
