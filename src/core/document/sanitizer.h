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
// Documents nested deeper than 1,000 elements are flattened below that depth
// first (limit_nesting): the text stays, the deeper markup goes.
std::string sanitize_html(std::string_view html);

// Removes every start tag that would open an element more than `max_depth`
// levels deep, with its end tag, keeping the text. A linear scan made before
// parsing: the parser's cost grows with the square of the depth. Counts a
// table as three levels (it implies tbody and tr).
std::string limit_nesting(std::string_view html, std::size_t max_depth);

// Whether a link or image URL may be kept: relative, or one of the allowed
// schemes once control characters and white space are removed (compared
// without regard to case). `url` is the attribute value with entities decoded.
bool is_allowed_url(std::string_view url);

}  // namespace tarvoss::document
