/*
 * Turns stored configuration bytes into an XML tree and reads typed values out of it. A path is
 * opened as a stream, the stream is unpacked from its container, line ends are normalised and the
 * text is parsed. A failure at any of these steps ends in a document with a null root, so that is
 * what a caller has to test. The readers below keep no state, and the text pointers they return
 * point into the tree, so the CfgDocument has to outlive them.
 */
#include "config/cfg_xml.h"

#include <cctype>

#include "com/com_object.h"
#include "common/line_ends.h"
#include "common/zqwin32_file.h"
#include "config/zurf_container.h"
#include "platform/logger.h"
#include "platform/ref_ptr.h"
#include "zqbw/izqfile.h"

CfgDocument ParseCfgXml(std::string_view text) {
  CfgDocument out;
  // TinyXML reads up to the first NUL, and in UTF-8 mode it steps over a lead byte's whole
  // sequence: a sequence cut short before the terminator would make it read past the buffer.
  text = text.substr(0, text.find('\0'));
  if (!IsValidUtf8(text)) {
    LogPrint(GetLogger(), LOG_WARNING, "ParseCfgXml", "document refused: not UTF-8");
    return out;
  }
  auto document = std::make_unique<TiXmlDocument>();
  // A string_view need not be terminated but Parse reads up to a NUL, hence the copy.
  const std::string terminated(text);
  document->Parse(terminated.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (document->Error()) return out;
  const TiXmlElement* root = document->FirstChildElement();
  if (!root) return out;
  out.root = root;
  out.document = std::move(document);
  return out;
}

CfgDocument LoadCfgFile(const WString& path) {
  ZRefPtr<IZQFile> file(new ZQWin32File());
  if (FAILED(file->Open(path.c_str(), 0))) return {};
  return LoadCfgStream(file.get());
}

CfgDocument LoadCfgStream(IUnknown* stream) {
  ZurfContainerRequest request;
  request.stream = stream;
  if (FAILED(LoadZurfContainer(&request))) return {};
  const std::vector<char> text = NormalizeLineEnds(reinterpret_cast<const char*>(request.payload.data()),
                                                   static_cast<uint32_t>(request.payload.size()));
  // A bare pointer becomes a view that ends at the first NUL, so the buffer must hold one.
  return ParseCfgXml(text.data());
}

bool RootVersionIs(const TiXmlElement* root, int version) {
  int found = 0;
  return root->QueryIntAttribute("version", &found) == TIXML_SUCCESS && found == version;
}

const char* CfgChildText(const TiXmlElement* section, const char* key) {
  if (!section) return nullptr;
  const TiXmlElement* child = section->FirstChildElement(key);
  if (!child) return nullptr;
  const TiXmlNode* first = child->FirstChild();
  // A comment or an element ahead of the text also gives null, since only the first node is looked
  // at.
  if (!first || !first->ToText()) return nullptr;
  return first->Value();
}

uint32_t ParseCfgInteger(const char* text) {
  if (!text) return 0;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  uint64_t value = 0;
  bool overflow = false;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + static_cast<uint64_t>(*text - '0');
    // Clamping at each digit keeps the 64-bit value from wrapping, however long the input. The
    // flag makes overflow win over the sign: "-4294967295" gives 1, but "-4294967296" gives
    // 4294967295.
    if (value > UINT32_MAX) {
      overflow = true;
      value = UINT32_MAX;
    }
  }
  if (overflow) return UINT32_MAX;
  const uint32_t magnitude = static_cast<uint32_t>(value);
  return negative ? 0u - magnitude : magnitude;
}

bool PassesPercentGate(const TiXmlElement* element, uint32_t bucket) {
  int percent = 0;
  if (!element->GetText() || element->QueryIntAttribute("percent", &percent) != TIXML_SUCCESS) return false;
  // A percent of 30 admits buckets 0 to 29, and 0 admits none.
  return bucket < static_cast<uint32_t>(percent);
}
