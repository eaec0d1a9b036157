// How configuration documents (the local file and the server document) are read: values are the
// text of a section's child, integers read like strtoul on a 32-bit system, and rollout gates by
// the "percent" attribute.
#pragma once

#include <tinyxml.h>

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/wide_string.h"
#include "zqbw/base.h"

// A parsed document that owns its root element.
struct CfgDocument {
  std::unique_ptr<TiXmlDocument> document;
  const TiXmlElement* root = nullptr;  // the first child element; never null in a loaded document
};

// The document of UTF-8 XML text, or an empty one (no document) when it does not parse or has no
// root element.
CfgDocument ParseCfgXml(std::string_view text);

// The configuration file at path: its ZURF container, line ends normalised, parsed as UTF-8 XML.
// Empty when the file is missing, damaged or holds no root element.
CfgDocument LoadCfgFile(const WString& path);
// The same over an open stream (one that answers IZQFile).
CfgDocument LoadCfgStream(IUnknown* stream);

// True when the root's "version" attribute reads as this integer.
bool RootVersionIs(const TiXmlElement* root, int version);

// The value of section/key: the text of key's first node, which must exist and be text; else null.
const char* CfgChildText(const TiXmlElement* section, const char* key);

// Unsigned decimal as strtoul reads it into 32 bits: leading blanks and a sign allowed, overflow
// gives 0xFFFFFFFF, a minus negates modulo 2^32, no digits give 0.
uint32_t ParseCfgInteger(const char* text);

// A table element counts when it has text, an integer "percent" attribute, and the rollout bucket
// is below that percent compared unsigned (so a negative percent admits every bucket).
bool PassesPercentGate(const TiXmlElement* element, uint32_t bucket);
