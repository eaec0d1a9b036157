// Thin helpers over kernel-object handles held in a ZHandle, in the form the components call
// them: 0 or the system error code, unless said otherwise.
#pragma once

#include "platform/critical_section.h"
#include "platform/file_times.h"
#include "platform/kernel_object.h"
#include "platform/security_attributes.h"

// Creates or opens an event into holder, replacing what it held.
uint32_t CreateEventHandle(ZHandle* holder, BOOL manualReset, BOOL initiallySet, const WCHAR* name,
                           const SECURITY_ATTRIBUTES* attributes);
uint32_t SetEventHandle(ZHandle* holder);

// The wait result; WAIT_FAILED for an empty (or NULL) holder.
uint32_t WaitOnHandle(const ZHandle* holder, uint32_t ms);
// True when a zero-time wait succeeds (WAIT_OBJECT_0 or an abandoned mutex). A failed wait is not
// a signalled one: an empty holder or a broken handle answers false.
bool IsHandleSignalled(const ZHandle* holder);

// Closes a held handle and empties the holder in every case.
uint32_t CloseHandleAndClear(ZHandle* holder);

void DeleteLock(CRITICAL_SECTION* lock);
void LeaveLock(CRITICAL_SECTION* lock);

// The creation, last-access and last-write times of the file at path; false on any failure.
BOOL GetFileTimesByPath(const WCHAR* path, FILETIME* creation, FILETIME* access, FILETIME* write);
