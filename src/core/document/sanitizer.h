#pragma once
#include <string>
#include <string_view>

namespace tarvoss::document {

// Cleans HTML from the server before it is shown. The input is parsed as an
// HTML5 document and rebuilt from our allow-lists, so nothing the parser sees
// as markup escapes the lists:
//  - kept elements: a abbr blockquote br code dd del div dl dt em h1-h6 hr img
//    li ol p pre s span strong sub sup table tbody td th thead tr ul;
//  - kept attributes: a: href title; img: alt src title width height;
//    abbr: title; td, th: align. Everything else is dropped;
//  - href and src keep only http, https and mailto URLs, or relative ones;
//  - every link gets rel="noopener noreferrer".
// Other elements are unwrapped (their text stays), except those whose content
// is not document text (script, style, iframe, object, svg, math, form
// controls...), which go with everything inside them. Comments and CDATA are
// dropped. Text and attribute values are escaped again on output.
std::string sanitize_html(std::string_view html);

// Whether a link or image URL may be kept: relative, or one of the allowed
// schemes once control characters and white space are removed (compared
// without regard to case). `url` is the attribute value with entities decoded.
bool is_allowed_url(std::string_view url);

}  // namespace tarvoss::document
