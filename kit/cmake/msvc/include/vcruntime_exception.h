// std::exception and the allocation failures, in the layout of Microsoft's
// run-time: a message pointer and whether the exception owns it, copied and
// freed by vcruntime140.
#pragma once
#include <vcruntime.h>
#include <eh.h>

extern "C" {
// _What may be null, and _DoFree tells whether the destroy function has to free it.
struct __std_exception_data {
  const char* _What;
  bool _DoFree;
};
_VCRTIMP void __cdecl __std_exception_copy(const __std_exception_data* from, __std_exception_data* to);
_VCRTIMP void __cdecl __std_exception_destroy(__std_exception_data* data);
}

namespace std {
class exception {
 public:
  exception() noexcept : _Data() {}
  // The temporary record is marked as owning so that the copy duplicates the text. It is never
  // destroyed itself, so the caller's message is not freed here.
  explicit exception(const char* const message) noexcept : _Data() {
    __std_exception_data init = {message, true};
    __std_exception_copy(&init, &_Data);
  }
  // The int only selects this overload. The pointer is stored as it is, with _DoFree false, so the
  // message must outlive the exception; the classes below pass string literals.
  exception(const char* const message, int) noexcept : _Data() { _Data._What = message; }
  exception(const exception& other) noexcept : _Data() { __std_exception_copy(&other._Data, &_Data); }
  // The old text is released before the new one is copied; without the self-check, an assignment
  // to itself would copy from a freed message.
  exception& operator=(const exception& other) noexcept {
    if (this != &other) {
      __std_exception_destroy(&_Data);
      __std_exception_copy(&other._Data, &_Data);
    }
    return *this;
  }
  virtual ~exception() noexcept { __std_exception_destroy(&_Data); }
  [[nodiscard]] virtual const char* what() const { return _Data._What ? _Data._What : "Unknown exception"; }

 private:
  __std_exception_data _Data;
};

class bad_exception : public exception {
 public:
  bad_exception() noexcept : exception("bad exception", 1) {}
};

class bad_alloc : public exception {
 public:
  // Uses the constructor that does not copy, so reporting a failed allocation needs no further
  // allocation for the text.
  bad_alloc() noexcept : exception("bad allocation", 1) {}

 private:
  // Lets the derived class reach the private constructor that sets another message.
  friend class bad_array_new_length;
  bad_alloc(const char* const message) noexcept : exception(message, 1) {}
};

class bad_array_new_length : public bad_alloc {
 public:
  bad_array_new_length() noexcept : bad_alloc("bad array new length") {}
};
}  // namespace std
