// Which of the framework's built-in page operations each window may call, and
// which links the link opener may hand to the system from each. Fixed at build
// time, created once with the application context, read-only afterwards (so
// any thread may check a call without a lock).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelmapp {

// The product's web site (reached over https only) and its support mailbox.
inline constexpr std::string_view PRODUCT_SITE = "https://zelmapp.qerv.in";
inline constexpr std::string_view SUPPORT_MAILBOX = "support@zelmapp.qerv.in";

// Operations are named "area:operation". The ones the program itself refers to:
inline constexpr std::string_view OPEN_URL_OPERATION = "opener:open_url";

// Who made a call: a page the program serves itself, or any other content.
enum class ContentKind : uint8_t { OwnPages, Other };

struct PageCaller {
    std::string_view window;  // the calling window's label
    ContentKind content = ContentKind::OwnPages;
};

struct OperationGrant {
    std::string window;  // one label, compared whole
    ContentKind content = ContentKind::OwnPages;
    std::optional<int> allow_list;  // the LinkAllowList bounding the grant (link opener only)
};

struct LinkAllowList {
    int number = 0;
    std::vector<std::string> allowed;  // whole URLs, compared character for character
    std::vector<std::string> denied;
};

struct PagePermissions {
    // Operation name -> its grants.
    std::map<std::string, std::vector<OperationGrant>, std::less<>> grants;
    // Operation name -> windows refused it by name; empty.
    std::map<std::string, std::vector<OperationGrant>, std::less<>> denials;
    std::vector<LinkAllowList> allow_lists;
    // Area -> a list applied to its operations whatever the window; empty.
    std::map<std::string, LinkAllowList, std::less<>> area_lists;
    // False: a program command from our own pages is not looked up here.
    bool covers_program_commands = false;
};

// The program's grants.
PagePermissions build_page_permissions();

// Whether `caller` may call `operation`; when it may, the allow-lists that
// bound the call (those of the matching grants, then the area's own).
// A refusal fails with "refused".
Result<std::vector<const LinkAllowList*>> check_operation(const PagePermissions& permissions,
                                                          std::string_view operation, const PageCaller& caller);

// Whether a program command from `caller` goes on to the dispatcher: always
// from our own pages (the command itself may still check the window); from
// any other content only with a grant, and none exists.
Status check_program_command(const PagePermissions& permissions, std::string_view command, const PageCaller& caller);

// Hands `url`, exactly as the page passed it, to `open_with_default_handler`
// when the caller holds the link opener and the URL equals an entry of the
// caller's lists. Naming an application to open it with is always refused.
Status open_link(const PagePermissions& permissions, const PageCaller& caller, std::string_view url,
                 std::optional<std::string_view> application,
                 const std::function<Status(std::string_view url)>& open_with_default_handler);

}  // namespace zelmapp
