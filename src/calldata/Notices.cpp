/*
 * Keeps the installed notice table in an atomic pointer, falling back to an all-null default
 * table.
 */
#include "calldata/Notices.h"

#include <atomic>

namespace {

const CallDataNotices kNoNotices = {};
std::atomic<const CallDataNotices*> g_notices{&kNoNotices};

}  // namespace

// Null reinstates the default table, so CallDataNotice never dereferences null.
void SetCallDataNotices(const CallDataNotices* notices) { g_notices.store(notices ? notices : &kNoNotices); }

const CallDataNotices& CallDataNotice() { return *g_notices.load(); }
