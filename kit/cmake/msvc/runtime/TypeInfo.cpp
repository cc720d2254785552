// type_info's destructor and virtual table, the root of the names type_info::name makes, and
// the registry of the C++ library's facets, all freed when the module ends.
#include <cstdlib>
#include <locale>
#include <typeinfo>

extern "C" {
struct __type_info_node {
  void* _MemPtr;
  __type_info_node* _Next;
};
__type_info_node __type_info_root_node{};
__declspec(dllimport) void __cdecl __std_type_info_destroy_list(__type_info_node* root);
}

type_info::~type_info() noexcept {}

// The virtual table of type_info, which the compiler emits only beside a
// constructor, and type_info has none: every type descriptor points at it.
// Its one slot, the deleting destructor, is never called: type descriptors
// are static.
namespace {
void neverCalled() {}
}  // namespace
extern "C" const void* const hx_type_info_vftable[] __asm__("??_7type_info@@6B@") = {
    reinterpret_cast<const void*>(&neverCalled)};

namespace {
struct FacetNode {
  FacetNode* next;
  std::_Facet_base* facet;
};
FacetNode* facets = nullptr;

void __cdecl releaseAtExit() {
  while (FacetNode* node = facets) {
    facets = node->next;
    delete node->facet->_Decref();
    delete node;
  }
  __std_type_info_destroy_list(&__type_info_root_node);
}

const int registered = atexit(releaseAtExit);
}  // namespace

namespace std {
void __cdecl _Facet_Register(_Facet_base* facet) {
  (void)registered;
  facets = new FacetNode{facets, facet};
}
}  // namespace std
