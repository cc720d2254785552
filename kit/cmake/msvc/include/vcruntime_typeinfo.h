// type_info in the layout of Microsoft's run-time; vcruntime140 compares,
// hashes and names it. Its destructor (and so its virtual table) is
// defined in the kit's run-time sources.
#pragma once
#include <vcruntime_exception.h>

extern "C" {
struct __type_info_node;
extern __type_info_node __type_info_root_node;
// The array of one is only the start of the decorated name, whose characters run on past the
// struct; a copy by value would cut it short.
struct __std_type_info_data {
  const char* _UndecoratedName;
  const char _DecoratedName[1];
};
_VCRTIMP int __cdecl __std_type_info_compare(const __std_type_info_data* left, const __std_type_info_data* right);
_VCRTIMP size_t __cdecl __std_type_info_hash(const __std_type_info_data* data);
_VCRTIMP const char* __cdecl __std_type_info_name(__std_type_info_data* data, __type_info_node* root);
}

class type_info {
 public:
  type_info(const type_info&) = delete;
  type_info& operator=(const type_info&) = delete;
  size_t hash_code() const noexcept { return __std_type_info_hash(&_Data); }
  // Compares the names' data rather than addresses, so two descriptors of one type are equal.
  bool operator==(const type_info& other) const noexcept { return __std_type_info_compare(&_Data, &other._Data) == 0; }
  bool operator!=(const type_info& other) const noexcept { return !(*this == other); }
  bool before(const type_info& other) const noexcept { return __std_type_info_compare(&_Data, &other._Data) < 0; }
  // The first call builds the readable name, stores it in _Data and links it to the root; the text
  // is freed at module exit, so the pointer must not be used after that.
  const char* name() const noexcept { return __std_type_info_name(&_Data, &__type_info_root_node); }
  const char* raw_name() const noexcept { return _Data._DecoratedName; }
  virtual ~type_info() noexcept;

 private:
  // Mutable because the const name() fills in _UndecoratedName.
  mutable __std_type_info_data _Data;
};

namespace std {
using ::type_info;

class bad_cast : public exception {
 public:
  // The 1 picks the base constructor that keeps the pointer without copying the text, so the
  // message must outlive the exception, as a literal does.
  bad_cast() noexcept : exception("bad cast", 1) {}
  static bad_cast __construct_from_string_literal(const char* const message) noexcept { return bad_cast(message, 1); }

 private:
  bad_cast(const char* const message, int) noexcept : exception(message, 1) {}
};

class bad_typeid : public exception {
 public:
  bad_typeid() noexcept : exception("bad typeid", 1) {}
  static bad_typeid __construct_from_string_literal(const char* const message) noexcept { return bad_typeid(message, 1); }

 private:
  // Lets the derived class reach the private message constructor below.
  friend class __non_rtti_object;
  bad_typeid(const char* const message, int) noexcept : exception(message, 1) {}
};

class __non_rtti_object : public bad_typeid {
 public:
  static __non_rtti_object __construct_from_string_literal(const char* const message) noexcept {
    return __non_rtti_object(message, 1);
  }

 private:
  __non_rtti_object(const char* const message, int) noexcept : bad_typeid(message, 1) {}
};
}  // namespace std
