// Kelvora, Copyright (c) Kelvora developers. See README.md for the licence.
//
// Typed item IDs, item vectors with in-use flags and attribute vectors of the halfedge mesh.
//
// An ItemID<Kind> is a typed 64-bit index into the item vector of one kind; the value with all
// bits set is the one invalid ID of each kind. IDs of different kinds do not convert into each
// other. An ItemVector keeps its records in slots: removing an item only clears its in-use flag,
// so the IDs of all other items stay valid until the mesh is compacted. Iteration visits the used
// slots in increasing ID order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

namespace HMesh
{

/// Kind tags of the three item kinds.
struct Vertex
{
};
struct Face
{
};
struct HalfEdge
{
};

template <typename Kind>
class ItemID
{
public:
  using IndexType = std::uint64_t;
  static constexpr IndexType kInvalidIndex = ~IndexType{ 0 };

  /// The invalid ID.
  constexpr ItemID() = default;
  constexpr explicit ItemID(IndexType index)
    : index_(index)
  {
  }

  constexpr IndexType index() const { return index_; }
  constexpr bool isValid() const { return index_ != kInvalidIndex; }

  friend constexpr bool operator==(ItemID a, ItemID b) { return a.index_ == b.index_; }
  friend constexpr bool operator!=(ItemID a, ItemID b) { return a.index_ != b.index_; }
  friend constexpr bool operator<(ItemID a, ItemID b) { return a.index_ < b.index_; }
  friend constexpr bool operator>(ItemID a, ItemID b) { return a.index_ > b.index_; }
  friend constexpr bool operator<=(ItemID a, ItemID b) { return a.index_ <= b.index_; }
  friend constexpr bool operator>=(ItemID a, ItemID b) { return a.index_ >= b.index_; }

private:
  IndexType index_ = kInvalidIndex;
};

using VertexID = ItemID<Vertex>;
using FaceID = ItemID<Face>;
using HalfEdgeID = ItemID<HalfEdge>;

inline constexpr VertexID InvalidVertexID{};
inline constexpr FaceID InvalidFaceID{};
inline constexpr HalfEdgeID InvalidHalfEdgeID{};

namespace detail
{
template <typename Kind>
constexpr char itemLetter();
template <>
constexpr char itemLetter<Vertex>()
{
  return 'v';
}
template <>
constexpr char itemLetter<Face>()
{
  return 'f';
}
template <>
constexpr char itemLetter<HalfEdge>()
{
  return 'h';
}
} // namespace detail

/// Prints v12, f3, h7; an invalid ID prints as v-, f-, h-.
template <typename Kind>
std::ostream& operator<<(std::ostream& stream, ItemID<Kind> id)
{
  stream << detail::itemLetter<Kind>();
  if (id.isValid())
  {
    return stream << id.index();
  }
  return stream << '-';
}

/// Iterates the used slots of an item vector in increasing ID order. The end is checked against
/// the current slot count, so items appended during the iteration are visited as well.
template <typename Kind>
class UsedIDIterator
{
public:
  struct End
  {
  };

  UsedIDIterator(const std::vector<char>* flags, std::size_t index)
    : flags_(flags)
    , index_(index)
  {
    skipUnused();
  }

  ItemID<Kind> operator*() const { return ItemID<Kind>(index_); }
  UsedIDIterator& operator++()
  {
    ++index_;
    skipUnused();
    return *this;
  }
  bool operator!=(End) const { return index_ < flags_->size(); }
  bool operator==(End) const { return index_ >= flags_->size(); }

private:
  void skipUnused()
  {
    while (index_ < flags_->size() && !(*flags_)[index_])
    {
      ++index_;
    }
  }

  const std::vector<char>* flags_;
  std::size_t index_;
};

template <typename Kind>
class UsedIDRange
{
public:
  explicit UsedIDRange(const std::vector<char>* flags)
    : flags_(flags)
  {
  }
  UsedIDIterator<Kind> begin() const { return UsedIDIterator<Kind>(flags_, 0); }
  typename UsedIDIterator<Kind>::End end() const { return {}; }

private:
  const std::vector<char>* flags_;
};

/// Slots of one item kind: an active count, the records, and one in-use flag per slot.
template <typename Kind, typename Record>
class ItemVector
{
public:
  using ID = ItemID<Kind>;

  /// Number of items in use.
  std::size_t activeSize() const { return active_; }
  /// Number of slots, used or free.
  std::size_t allocatedSize() const { return items_.size(); }

  /// True for a valid ID of a slot that is in use.
  bool inUse(ID id) const { return id.index() < inUse_.size() && inUse_[id.index()]; }

  /// Unchecked access by ID (the ID must name an allocated slot).
  Record& operator[](ID id) { return items_[id.index()]; }
  const Record& operator[](ID id) const { return items_[id.index()]; }

  /// Appends a record and returns its ID.
  ID add(const Record& record)
  {
    items_.push_back(record);
    inUse_.push_back(true);
    ++active_;
    return ID(items_.size() - 1);
  }

  /// Frees the slot of a used item; its ID is not reused before compaction.
  void remove(ID id)
  {
    if (inUse(id))
    {
      inUse_[id.index()] = false;
      --active_;
    }
  }

  void clear()
  {
    items_.clear();
    inUse_.clear();
    active_ = 0;
  }

  void reserve(std::size_t n)
  {
    items_.reserve(n);
    inUse_.reserve(n);
  }

  /// Used IDs in increasing order.
  UsedIDRange<Kind> ids() const { return UsedIDRange<Kind>(&inUse_); }

  /// Old-to-new map of a compaction: used slots are numbered 0, 1, 2, ... in increasing old ID
  /// order; free slots map to the invalid ID.
  std::vector<ID> compactionMap() const
  {
    std::vector<ID> map(items_.size());
    typename ID::IndexType next = 0;
    for (std::size_t i = 0; i < items_.size(); ++i)
    {
      if (inUse_[i])
      {
        map[i] = ID(next++);
      }
    }
    return map;
  }

  /// Keeps only the used records, in increasing old ID order; afterwards allocated equals active.
  void compact()
  {
    std::size_t next = 0;
    for (std::size_t i = 0; i < items_.size(); ++i)
    {
      if (inUse_[i])
      {
        items_[next++] = items_[i];
      }
    }
    items_.resize(next);
    items_.shrink_to_fit();
    inUse_.assign(next, true);
    active_ = next;
  }

  /// Applies `rewrite` to every record, used or not.
  template <typename F>
  void forEachRecord(F&& rewrite)
  {
    for (Record& record : items_)
    {
      rewrite(record);
    }
  }

private:
  std::size_t active_ = 0;
  std::vector<Record> items_;
  std::vector<char> inUse_;
};

/// Per-item values indexed by ID, with a default value. Writing (or reading through the non-const
/// access) beyond the end grows the vector to the index plus one, filling with the default, so a
/// new item needs no separate allocation. Const reads beyond the end give the default.
template <typename Kind, typename T>
class AttributeVector
{
public:
  using ID = ItemID<Kind>;

  explicit AttributeVector(const T& defaultValue = T(), std::size_t size = 0)
    : items_(size, defaultValue)
    , default_(defaultValue)
  {
  }

  T& operator[](ID id)
  {
    if (id.index() >= items_.size())
    {
      items_.resize(static_cast<std::size_t>(id.index()) + 1, default_);
    }
    return items_[id.index()];
  }

  const T& operator[](ID id) const
  {
    return id.index() < items_.size() ? items_[id.index()] : default_;
  }

  std::size_t size() const { return items_.size(); }
  void resize(std::size_t n) { items_.resize(n, default_); }
  void reserve(std::size_t n) { items_.reserve(n); }
  void clear() { items_.clear(); }
  const T& defaultValue() const { return default_; }

  /// Keeps the values of the IDs that `map` (a compaction map) sends to a valid new ID, at their
  /// new IDs. Values beyond the end of the vector become the default.
  void compact(const std::vector<ID>& map)
  {
    std::vector<T> kept;
    std::size_t count = 0;
    for (const ID& id : map)
    {
      count += id.isValid() ? 1 : 0;
    }
    kept.assign(count, default_);
    for (std::size_t i = 0; i < map.size(); ++i)
    {
      if (map[i].isValid() && i < items_.size())
      {
        kept[map[i].index()] = items_[i];
      }
    }
    items_.swap(kept);
  }

private:
  std::vector<T> items_;
  T default_;
};

} // namespace HMesh

namespace std
{
template <typename Kind>
struct hash<HMesh::ItemID<Kind>>
{
  std::size_t operator()(HMesh::ItemID<Kind> id) const noexcept
  {
    return std::hash<typename HMesh::ItemID<Kind>::IndexType>()(id.index());
  }
};
} // namespace std
