/*
 * Builds the report page as one string: the title and status, a table of figures, then the
 * pictures in the order given. Text from the content passes through HtmlEscape and image bytes
 * through Base64, so the page carries its pictures inside itself.
 */
#include "reports/html_report.h"

namespace Reports {

std::string Base64(const std::vector<unsigned char>& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for fewer than two bytes.
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes form 24 bits, cut into four 6-bit indexes: "foo" is 0x666F6F, giving 25, 38, 61
    // and 47, which is "Zm9v".
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += kAlphabet[(v >> 6) & 63], out += kAlphabet[v & 63];
  }
  // One byte left fills two characters, the second padded with zero bits: "f" gives 25 and 32, so
  // "Zg==".
  if (i + 1 == bytes.size()) {
    const unsigned v = bytes[i] << 16;
    out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += "==";
  } else if (i + 2 == bytes.size()) {
    const unsigned v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += kAlphabet[v >> 18], out += kAlphabet[(v >> 12) & 63], out += kAlphabet[(v >> 6) & 63], out += '=';
  }
  return out;
}

// Each input character is looked at once, so the & of an inserted entity is not escaped again.
// Single quotes pass unchanged; attributes holding the result must use double quotes.
std::string HtmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ReportHtml(const ReportContent& content) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + HtmlEscape(content.title) +
      "</title>\n<style>\nbody{font-family:sans-serif;margin:16px;background:#fff;color:#111}\n"
      "table{border-collapse:collapse;margin-bottom:16px}td{padding:2px 12px 2px 0}td.v{text-align:right}\n"
      "figure{display:inline-block;margin:0 16px 16px 0;vertical-align:top}\nimg{display:block;border:1px solid #ccc}\n"
      ".status-ok{color:#070}.status-interrupted,.status-failed{color:#b00}\n</style>\n</head>\n<body>\n<h1>" +
      HtmlEscape(content.title) + "</h1>\n<p>Tracking status: <b class=\"status-" + HtmlEscape(content.status) +
      "\">" + HtmlEscape(content.status) + "</b></p>\n<table id=\"summary\">\n";
  for (const auto& [label, value] : content.figures) {
    html += "<tr><td>" + HtmlEscape(label) + "</td><td class=\"v\">" + HtmlEscape(value) + "</td></tr>\n";
  }
  html += "</table>\n";
  for (const ReportPicture& p : content.pictures) {
    // The id must be unique on the page and differ from "summary", which the table uses.
    html += "<figure id=\"" + HtmlEscape(p.id) + "\"><img alt=\"" + HtmlEscape(p.caption) +
            "\" src=\"data:image/png;base64," + Base64(p.png) + "\"><figcaption>" + HtmlEscape(p.caption) +
            "</figcaption></figure>\n";
  }
  html += "</body>\n</html>\n";
  return html;
}

}  // namespace Reports
