// The client id: 32 lower-case hex digits that identify this machine to the cloud, shared by
// every product of the suite. It lives in two stores, the id file "Harrowin/ZEM/hg.dat" and a
// registry copy, which repair each other; nothing is cached, so every process sees the same id.
#pragma once

#include "platform/wide_string.h"

constexpr char16_t kClientIdValueName[] = u"idex";
constexpr char16_t kIdGenerationValueName[] = u"idno";

// True for exactly 32 characters 0-9 or a-f: the shape of the ids made here.
bool IsClientIdText(WStringView text);

// The full path of "hg.dat", its folder created; false when the folder path cannot be had.
bool GetIdFilePath(WString& out);

// Writes text under name to the registry copy and to the id file; failures are ignored.
void StoreIdValue(WStringView name, WStringView text);

// Reads name from both stores and repairs the one that lacks it; when neither has it, a new
// client id is generated ("idex") or the text passed in is stored (other names). Any non-empty
// stored value counts, whatever its shape: other products of the suite share the stores and may
// have written an id of their own. False only when the id file's path is unknown and the
// registry had the value.
bool ReadIdValue(WStringView name, WString& text);

// For "idex", a new client id into text; then text is stored under name in both places.
int GenerateClientId(WStringView name, WString& text);

// Raises the stored generation to wanted when it is below it (true: the id must be renewed).
bool CheckIdGeneration(int wanted);

// The client id, renewed when the stored generation is below minGeneration.
void GetClientId(WString& out, int minGeneration);
