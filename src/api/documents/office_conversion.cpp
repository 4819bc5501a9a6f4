/*
 * Turns the command's arguments into one multipart POST and the reply into JSON. The steps run in
 * a fixed order: read the arguments, decode the base64 file, check the media type, build the form,
 * check the address, add the token, send, judge the status, parse. A failing step returns its
 * error at once, so bad input is refused before anything is sent.
 */
#include "api/documents/office_conversion.hpp"

#include "api/documents/multipart.hpp"
#include "api/documents/replace_options.hpp"
#include "api/kit/row.hpp"
#include "core/encoding.hpp"
#include "core/json_read.hpp"
#include "json/json.hpp"
#include "net/error_text.hpp"
#include "net/request.hpp"
#include "net/tokens.hpp"

namespace tw::documents {
namespace {

constexpr api::Row kConvertArgs{.name = "convert_office",
                                .args = {api::text("filename"), api::text("mime"), api::text("moduleId"),
                                         api::text("data"), api::opt_text("fingerprint"), api::opt_text("replaces"),
                                         api::opt_boolean("allowDuplicate"), api::opt_text("materialTitle")}};
constexpr std::uint32_t kConvertTimeoutS = 120;

Result<MultipartBody> conversion_form(const api::RowArgs& in, std::string file_bytes) {
  // The file part carries its name and type in its own headers, and the name goes along a second
  // time as a plain field.
  std::vector<FormPart> parts{{"file", std::move(file_bytes), in.text("filename"), in.text("mime")},
                              {"moduleId", in.text("moduleId")},
                              {"filename", in.text("filename")}};
  if (auto fingerprint = in.opt_text("fingerprint")) parts.push_back({"fingerprint", *fingerprint});
  auto replaces = in.opt_text("replaces");
  auto title = in.opt_text("materialTitle");
  // An empty `replaces` counts as not given, so `allowDuplicate` is then looked at. With replaces
  // "m1" and allowDuplicate true, the form holds `replaces` and no `allowDuplicate`.
  if (replaces_given(replaces)) {
    parts.push_back({"replaces", *replaces});
    if (keeps_material_title(replaces, title)) parts.push_back({"materialTitle", *title});
  } else if (in.opt_boolean("allowDuplicate").value_or(false)) {
    parts.push_back({"allowDuplicate", "true"});
  }
  return build_multipart(parts);
}

std::string sending_error(const net::TransportError& error, const std::string& url) {
  switch (error.kind) {
    case net::TransportError::Kind::Connect:
    case net::TransportError::Kind::Send:
    case net::TransportError::Kind::Timeout:
      // The three kinds share one text that names the address; errors of kind Other keep the
      // client's own description.
      return "error sending request for url (" + url + ")";
    case net::TransportError::Kind::Other:
      break;
  }
  return error.description;
}

}  // namespace

Result<nlohmann::json> convert_office(const Args& args) {
  auto values = api::read_row_args(kConvertArgs, args);
  if (!values) return fail(std::move(values.error()));
  const api::RowArgs in(args, *values);
  auto data = base64_decode_strict(in.text("data"));
  if (!data) return fail(std::move(data.error()));
  // This has to come before the form is built: build_multipart copies the type unescaped into a
  // header line, where a line break would start a header of its own.
  if (!is_media_type(in.text("mime"))) return fail("builder error");
  auto form = conversion_form(in, std::string(data->begin(), data->end()));
  if (!form) return fail(std::move(form.error()));

  auto base = net::api_base_url();
  if (!base) return fail(std::move(base.error()));
  const std::string url = *base + "/documents/convert";
  // Checked before the token is added, so a refused address ends the call with no bearer token in
  // any request.
  if (auto secure = net::check_secure_url(url); !secure) return fail(std::move(secure.error()));
  net::HttpRequest request{.method = "POST",
                           .url = url,
                           .headers = {{"Content-Type", form->content_type}},
                           .body = std::move(form->bytes),
                           .timeout = net::request_timeout(kConvertTimeoutS)};
  // A missing token is no error here: the request then goes out without an Authorization header.
  if (auto token = net::access_token()) request.headers.emplace_back("Authorization", "Bearer " + *token);

  auto reply = net::http_client().send(request);
  if (!reply) return fail(sending_error(reply.error(), url));
  auto body = reply->read_body();
  // A body that cannot be read is handed on as an empty string, so the status is still judged.
  // Bytes that are not valid UTF-8 are converted lossily rather than failing the call.
  auto checked = net::check_api_response(reply->status(), body ? net::utf8_lossy(*body) : std::string());
  if (!checked) return fail(std::move(checked.error()));
  return json::parse(*checked);
}

}  // namespace tw::documents
