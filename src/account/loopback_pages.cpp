// The pages the sign-in listener answers to the browser.
#include "account/loopback.hpp"

namespace tw::account {

// The header's extern declarations give these constants external linkage; without them a const at
// namespace scope would stay private to its file. The views point at literals, which live as long
// as the program.
const std::string_view kEmptyPage = "<!doctype html><html><body></body></html>";

// Adjacent literals join into one text. With no script or link here, the user goes back to the app
// by hand.
const std::string_view kAppleDonePage =
    "<!doctype html><html><body style=\"font-family:system-ui;text-align:center;padding-top:4rem\">"
    "<h2>You can close this tab and return to Tarnwell.</h2></body></html>";

// The raw string's delimiter lets quotes and parentheses stand unescaped. The script tries the
// app's address on load and the button repeats it in case the browser blocks that, so change both
// together.
const std::string_view kGoogleDonePage = R"page(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width,initial-scale=1">
<title>Signed in</title>
<style>
  :root { color-scheme: light dark; }
  body { margin: 0; min-height: 100vh; display: grid; place-items: center; font: 16px/1.6 system-ui, -apple-system, "Segoe UI", sans-serif; background: #f6f6f9; color: #16161d; }
  @media (prefers-color-scheme: dark) { body { background: #131318; color: #f2f2f5; } }
  .card { text-align: center; padding: 32px 28px; max-width: 380px; }
  h1 { font-size: 22px; margin: 0 0 8px; }
  p { margin: 0 0 22px; opacity: 0.7; }
  a.btn { display: inline-block; padding: 13px 22px; border-radius: 12px; background: #4f46e5; color: #fff; text-decoration: none; font-weight: 700; }
  .hint { margin-top: 18px; font-size: 13px; opacity: 0.55; }
</style>
</head>
<body>
<div class="card">
<h1>You're signed in</h1>
<p>Tarnwell is ready and waiting.</p>
<a class="btn" id="open" href="tarnwell://signed-in">Open Tarnwell</a>
<div class="hint">You can close this tab once the app is open.</div>
</div>
<script>try { window.location.href = "tarnwell://signed-in"; } catch (e) {}</script>
</body>
</html>
)page";

}  // namespace tw::account
