// A PKCS #11 module for the tests whose function list leaves entries NULL
// (C_Sign among them, as a broken or half-finished driver might). Every
// entry it does fill ends the process with status 99 when called, so that a
// test sees whether the kit called the module at all before refusing it.
#include <p11-kit/pkcs11.h>

#include <cstdlib>

namespace {

CK_RV calledInitialize(void*) { std::_Exit(99); }
CK_RV calledFinalize(void*) { std::_Exit(99); }
CK_RV calledGetSlotList(CK_BBOOL, CK_SLOT_ID*, CK_ULONG*) { std::_Exit(99); }

CK_FUNCTION_LIST functions = [] {
    CK_FUNCTION_LIST list{};
    list.version = {2, 40};
    list.C_Initialize = calledInitialize;
    list.C_Finalize = calledFinalize;
    list.C_GetSlotList = calledGetSlotList;
    return list;
}();

}  // namespace

extern "C" __attribute__((visibility("default"))) CK_RV C_GetFunctionList(CK_FUNCTION_LIST** list) {
    if (!list) return CKR_ARGUMENTS_BAD;
    *list = &functions;
    return CKR_OK;
}
