// report.html: one self-contained page per tracked recording (the pictures
// embedded as PNG data URIs, no scripts, nothing fetched), readable offline
// and in any browser.
#ifndef MOUSE_POSE_REPORTS_HTML_REPORT_H_
#define MOUSE_POSE_REPORTS_HTML_REPORT_H_

#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace Reports {

// Standard base64 (RFC 4648) with padding.
std::string Base64(const std::vector<unsigned char>& bytes);

struct ReportPicture {
  std::string id;       // element id, e.g. "trajectory"
  std::string caption;
  std::vector<unsigned char> png;
};

struct ReportContent {
  std::string title;
  std::string status;   // ok, interrupted, failed
  std::vector<std::pair<std::string, std::string>> figures;  // label, value with units
  std::vector<ReportPicture> pictures;
};

// The page as text; text from outside (names, paths) is HTML-escaped.
std::string ReportHtml(const ReportContent& content);

std::string HtmlEscape(const std::string& text);

}  // namespace Reports

#endif  // MOUSE_POSE_REPORTS_HTML_REPORT_H_
