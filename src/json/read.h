#pragma once
// Reading JSON text into a document. Only the first value counts: whatever follows
// it is ignored. Invalid UTF-8 bytes and lone surrogate escapes become U+FFFD
// instead of failing the document; numbers are read exactly.
#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>
#include <expected>
#include <string>
#include <string_view>

namespace tvn::json {

// The first JSON value of text; on failure the reader's message
// ("unexpected end of JSON input", "syntax error at offset 7", ...).
std::expected<boost::json::value, std::string> parseFirst(std::string_view text);

// Like parseFirst, but only white space may follow the value. The document's
// memory comes from storage: an arena for a large document that is read once
// and dropped whole saves an allocation and a free per value.
std::expected<boost::json::value, std::string> parseWhole(std::string_view text,
                                                          boost::json::storage_ptr storage = {});

// Like parseFirst for text that is only the start of a longer input (cut at a
// size limit): a first value that does not end inside it fails with `cutMessage`.
std::expected<boost::json::value, std::string> parseFirstOfPrefix(std::string_view text,
                                                                  std::string_view cutMessage);

}  // namespace tvn::json
