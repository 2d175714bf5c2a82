#pragma once
// The in-memory JSON value of the project's own JSON facility.
//
// Objects keep their members in a small vector: in insertion order in the
// desktop program, in byte order of keys in the command-line program (chosen
// once per process with set_object_order).

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace pl::json {

enum class ObjectOrder { Insertion, Sorted };
// Called once, from process_init: the desktop keeps insertion order, portlark sorts.
void set_object_order(ObjectOrder order);
ObjectOrder object_order();

class Value;
using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;

// A JSON object: members without duplicate keys.
class Object {
 public:
  Object() = default;

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Insert-or-get: a new key is appended (Insertion) or placed by byte order (Sorted).
  Value& operator[](std::string_view key);
  // An existing key keeps its place and takes the new value.
  void set(std::string key, Value v);
  bool erase(std::string_view key);

  // Appends without looking for the key; the caller guarantees it is new.
  void push_back_unchecked(std::string key, Value v);
  // Puts the members in byte order of keys, this object only.
  void sort_keys();

  using iterator = std::vector<Member>::iterator;
  using const_iterator = std::vector<Member>::const_iterator;
  // Defined below, once Value is complete.
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  size_t size() const;
  bool empty() const;
  void reserve(size_t n);

 private:
  std::vector<Member> members_;
};

// null | bool | int64 | uint64 | double | string | Array | Object.
// A non-negative integer is UInt, a negative one Int, anything else Float.
class Value {
 public:
  enum class Type { Null, Bool, Int, UInt, Float, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  // Signed integers that are not negative are stored as UInt, like parsed ones.
  Value(int i) : v_(signed_repr(i)) {}
  Value(long i) : v_(signed_repr(i)) {}
  Value(long long i) : v_(signed_repr(i)) {}
  Value(unsigned i) : v_(static_cast<uint64_t>(i)) {}
  Value(unsigned long i) : v_(static_cast<uint64_t>(i)) {}
  Value(unsigned long long i) : v_(static_cast<uint64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  static Value object(std::initializer_list<std::pair<std::string, Value>> members);
  static Value array(std::initializer_list<Value> items) { return Value(Array(items)); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_number() const { return type() == Type::Int || type() == Type::UInt || type() == Type::Float; }

  const std::string* as_string() const { return std::get_if<std::string>(&v_); }
  std::string* as_string() { return std::get_if<std::string>(&v_); }
  const Object* as_object() const { return std::get_if<Object>(&v_); }
  Object* as_object() { return std::get_if<Object>(&v_); }
  const Array* as_array() const { return std::get_if<Array>(&v_); }
  Array* as_array() { return std::get_if<Array>(&v_); }
  std::optional<bool> as_bool() const;
  std::optional<uint64_t> as_u64() const;
  std::optional<int64_t> as_i64() const;
  // Any number as a double.
  std::optional<double> as_f64() const;

  // Object member, insert-or-get; a null value turns into an empty object first.
  // Any other non-object is replaced by an object.
  Value& operator[](std::string_view key);
  // Follows object members; nullptr when a step is missing or not an object.
  const Value* at_path(std::initializer_list<std::string_view> keys) const;
  const Value* find(std::string_view key) const;

  // Objects compare as sets of members; Int and UInt compare by value; a Float
  // never equals an integer.
  friend bool operator==(const Value& a, const Value& b);

 private:
  using Repr = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object>;
  static Repr signed_repr(long long i) {
    if (i >= 0) return Repr(std::in_place_type<uint64_t>, static_cast<uint64_t>(i));
    return Repr(std::in_place_type<int64_t>, static_cast<int64_t>(i));
  }
  Repr v_;
};

// Keys in byte order at every level, whatever the program's object order.
Value sorted_deep(Value v);

inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline void Object::reserve(size_t n) { members_.reserve(n); }

}  // namespace pl::json
