// How the connection's requests read in the trace.
#include "ConnectionTrace.h"

#include "Trace.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_krb5.h>
#include <krb5/krb5.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace cupslayer {
namespace {

// The queue a request is about ("" for the server itself).
std::string TracedPrinter(ipp_t* request) {
  const char* uri = ippGetString(ippFindAttribute(request, "printer-uri", IPP_TAG_URI), 0, nullptr);
  char scheme[32], user[256], host[256], resource[HTTP_MAX_URI];
  int port = 0;
  if (uri == nullptr || httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme, sizeof(scheme), user, sizeof(user), host,
                                        sizeof(host), &port, resource, sizeof(resource)) < HTTP_URI_STATUS_OK) {
    return uri != nullptr ? uri : "";
  }
  for (const char* folder : {"/printers/", "/classes/"}) {
    if (std::strncmp(resource, folder, std::strlen(folder)) == 0) return resource + std::strlen(folder);
  }
  return {};
}

bool IsKerberos(const std::string& scheme) { return strcasecmp(scheme.c_str(), "Negotiate") == 0; }

// What the status means for the program, which never gives a password.
std::string HttpMeaning(const ExchangeNote& note) {
  if (note.http == HTTP_STATUS_FORBIDDEN) return ": the server does not allow it to this user";
  if (note.http == HTTP_STATUS_UPGRADE_REQUIRED) {
    return ": the server requires encryption, and the connection could not be upgraded to it";
  }
  if (note.http == HTTP_STATUS_SERVICE_UNAVAILABLE) return ": the server is busy";
  if (note.http != HTTP_STATUS_UNAUTHORIZED) return "";
  if (IsKerberos(note.authScheme)) {
    const std::string why = note.authWhy.empty() ? "the program could not answer it" : note.authWhy;
    return ": the server wants Kerberos (Negotiate) and " + (note.authenticated ? "did not accept the ticket" : why);
  }
  if (strcasecmp(note.authScheme.c_str(), "Basic") == 0 || strcasecmp(note.authScheme.c_str(), "Digest") == 0) {
    return ": the server wants a password, which the program never gives";
  }
  if (!note.authScheme.empty()) return ": the server wants " + note.authScheme + ", which the program cannot give";
  return ": the server wants a password or proof the program cannot give";
}

std::string HttpNote(const ExchangeNote& note) {
  std::string text = "HTTP " + std::to_string(static_cast<int>(note.http));
  if (note.upgraded) text.append(", upgraded to TLS as the server requires");
  if (note.authenticated) {
    text.append(", after authenticating");
    if (IsKerberos(note.authScheme)) text.append(" by Kerberos (Negotiate)");
  }
  if (note.resent) text.append(", sent again on a new connection");
  if (note.busyRetries > 0) text.append(", asked again ").append(std::to_string(note.busyRetries)).append(" times");
  return text.append(HttpMeaning(note));
}

// ": " and the Kerberos library's own words for a status of its mechanism (never a credential), or empty.
std::string KerberosWords(OM_uint32 minor) {
  OM_uint32 context = 0, displayMinor = 0;
  gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
  if (GSS_ERROR(gss_display_status(&displayMinor, minor, GSS_C_MECH_CODE, GSS_C_NO_OID, &context, &text))) return {};
  std::string words = ": " + std::string(static_cast<const char*>(text.value), text.length);
  gss_release_buffer(&displayMinor, &text);
  return words;
}

// Why libcups could not answer a server that wants Kerberos, asked of the Kerberos library as libcups asks
// it: the user's default credentials for SERVICE@HOST (libcups' service is "host" unless CUPS_GSSSERVICENAME
// names another; client.conf's GSSServiceName is not read here). Only for the trace.
std::string KerberosWhy(http_t* http) {
  char host[256] = "";
  httpGetHostname(http, host, sizeof(host));
  // libcups offers Kerberos only to a server named by a name with a dot in it.
  if (host[0] == '/' || std::isdigit(static_cast<unsigned char>(host[0])) || std::strchr(host, '.') == nullptr) {
    return std::string("libcups offers Kerberos only to a server named with a dot (a full host name), not to \"") +
           host + "\"";
  }
  const char* configured = std::getenv("CUPS_GSSSERVICENAME");
  const std::string service = configured != nullptr && *configured != '\0' ? configured : "host";
  const std::string wanted = service + "@" + host, principal = service + "/" + host;
  gss_buffer_desc nameText{wanted.size(), const_cast<char*>(wanted.data())};
  gss_name_t server = GSS_C_NO_NAME;
  OM_uint32 minor = 0, ignored = 0;
  if (GSS_ERROR(gss_import_name(&minor, &nameText, GSS_C_NT_HOSTBASED_SERVICE, &server))) {
    return "the server's name " + wanted + " is not a Kerberos name";
  }
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_buffer_desc token = GSS_C_EMPTY_BUFFER;
  const OM_uint32 major = gss_init_sec_context(
      &minor, GSS_C_NO_CREDENTIAL, &context, server, GSS_C_NO_OID, GSS_C_MUTUAL_FLAG | GSS_C_INTEG_FLAG,
      GSS_C_INDEFINITE, GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &token, nullptr, nullptr);
  gss_release_buffer(&ignored, &token);  // the token is a credential: never looked at
  if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
  gss_release_name(&ignored, &server);
  if (GSS_ROUTINE_ERROR(major) == GSS_S_NO_CRED) return "there is no ticket (kinit takes one)" + KerberosWords(minor);
  if (GSS_ROUTINE_ERROR(major) == GSS_S_CREDENTIALS_EXPIRED ||
      minor == static_cast<OM_uint32>(KRB5KRB_AP_ERR_TKT_EXPIRED)) {
    return "the ticket has expired (kinit takes a new one)";
  }
  if (minor == static_cast<OM_uint32>(KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN)) {
    return "the realm has no principal for the server (" + principal + ")";
  }
  if (GSS_ERROR(major)) return "no ticket for " + principal + " could be had" + KerberosWords(minor);
  return "a ticket for " + principal + " could be had, yet libcups did not answer with it";
}

}  // namespace

void NoteAuthentication(http_t* http, bool answered, ExchangeNote& note) {
  if (answered) {
    // Only the scheme's name: the rest is the credential.
    const char* credentials = httpGetAuthString(http);
    const std::string given = credentials != nullptr ? credentials : "";
    note.authScheme = given.substr(0, given.find(' '));
    note.authWhy.clear();
    return;
  }
  // Of the schemes the server offers, Kerberos is the one the program could have answered.
  const char* header = httpGetField(http, HTTP_FIELD_WWW_AUTHENTICATE);
  const std::string asked = header != nullptr ? header : "";
  note.authScheme = asked.find("Negotiate") != std::string::npos
                        ? "Negotiate"
                        : asked.substr(0, std::min<std::size_t>(asked.find_first_of(" ,"), 40));
  note.authWhy = IsKerberos(note.authScheme) ? KerberosWhy(http) : std::string();
}

// Gives, for example, "Get-Job-Attributes printer=office job=42". ippFindAttribute moves the
// request's own cursor, so don't call this while walking the request with ippNextAttribute.
std::string TracedRequest(ipp_t* request) {
  std::string text = ippOpString(ippGetOperation(request));
  const std::string printer = TracedPrinter(request);
  if (!printer.empty()) text.append(" printer=").append(printer);
  static const std::pair<const char*, const char*> kNumbers[] = {{"job-id", " job="},
                                                                 {"document-number", " document="},
                                                                 {"notify-subscription-id", " subscription="},
                                                                 {"notify-subscription-ids", " subscription="}};
  for (const auto& [attribute, label] : kNumbers) {
    const int value = IntegerOf(ippFindAttribute(request, attribute, IPP_TAG_INTEGER), 0);
    // 0 stands for an absent number, as these IPP ids start at 1.
    if (value != 0) text.append(label).append(std::to_string(value));
  }
  return text;
}

void TraceRequest(const std::string& what, const std::string& answer, const Outcome& outcome, const ExchangeNote& note,
                  const Deadline& deadline) {
  const auto took = Deadline::Clock::now() - note.started;
  const std::string why = note.failure != nullptr ? note.failure : "";
  if (!answer.empty()) {
    Trace(what, ": ", answer, " (", HttpNote(note), "), ", took, outcome.Ok() ? "" : ": ",
          outcome.Ok() ? "" : KindText(outcome.kind));
  } else if (outcome.ServerAnswered()) {  // the server is there: never "no answer"
    Trace(what, ": ", KindText(outcome.kind), " (", why.empty() ? why : why + ", ", HttpNote(note), "), ", took);
  } else {
    Trace(what, ": no answer: ", why.empty() ? "no answer" : why,
          note.http != HTTP_STATUS_NONE ? " (" + HttpNote(note) + ")" : "", ", ", took, " of a limit of ",
          deadline.At() - note.started);
  }
}

}  // namespace cupslayer
