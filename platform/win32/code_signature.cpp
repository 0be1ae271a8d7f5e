/*
 * Reads a file's embedded signature and reports three things: whether there is one, whether the
 * system trusts it, and the encoded certificate of its first signer. readCodeSignature first makes
 * sure the path exists, then loads the system functions into a SignatureLibraries table, which
 * both later steps call through. signerCertificate decides whether the file is signed at all, and
 * only then does trusted ask for a verdict. The two answers are independent: a signer can be found
 * for a signature that the system rejects, so the certificate alone proves nothing.
 */
#include "platform/code_signature.h"

#include <optional>

#include "platform/fs.h"
#include "platform/system_error.h"
#include "platform/win32/windows_api.h"

// After windows.h, which they build on.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace ulmor::platform {

namespace {

// Both libraries are looked up by name from system32 when a signature is
// read, never imported: the launcher's own folder is no place to load them
// from, and most runs never need them.
struct SignatureLibraries {
    using QueryObjectFn = BOOL(WINAPI*)(DWORD, const void*, DWORD, DWORD, DWORD, DWORD*, DWORD*, DWORD*, HCERTSTORE*,
                                        HCRYPTMSG*, const void**);
    using MsgGetParamFn = BOOL(WINAPI*)(HCRYPTMSG, DWORD, DWORD, void*, DWORD*);
    using FindCertificateFn = PCCERT_CONTEXT(WINAPI*)(HCERTSTORE, DWORD, DWORD, DWORD, const void*, PCCERT_CONTEXT);
    using FreeCertificateFn = BOOL(WINAPI*)(PCCERT_CONTEXT);
    using CloseStoreFn = BOOL(WINAPI*)(HCERTSTORE, DWORD);
    using MsgCloseFn = BOOL(WINAPI*)(HCRYPTMSG);
    using VerifyTrustFn = LONG(WINAPI*)(HWND, GUID*, void*);

    QueryObjectFn queryObject = nullptr;
    MsgGetParamFn msgGetParam = nullptr;
    FindCertificateFn findCertificate = nullptr;
    FreeCertificateFn freeCertificate = nullptr;
    CloseStoreFn closeStore = nullptr;
    MsgCloseFn msgClose = nullptr;
    VerifyTrustFn verifyTrust = nullptr;

    // One missing function makes the whole table unusable, because the calls through it check no
    // pointer.
    [[nodiscard]] bool complete() const {
        return queryObject != nullptr && msgGetParam != nullptr && findCertificate != nullptr &&
               freeCertificate != nullptr && closeStore != nullptr && msgClose != nullptr && verifyTrust != nullptr;
    }
};

// The modules stay loaded, since the returned table holds bare pointers into them. Repeated calls
// only raise the modules' reference counts.
Result<SignatureLibraries> loadLibraries() {
    const HMODULE crypt32 = ::LoadLibraryExW(L"crypt32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (crypt32 == nullptr) return fail(Error::wrap("load crypt32.dll", systemError(lastSystemError())));
    const HMODULE wintrust = ::LoadLibraryExW(L"wintrust.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (wintrust == nullptr) return fail(Error::wrap("load wintrust.dll", systemError(lastSystemError())));
    SignatureLibraries libs;
    libs.queryObject = win32::moduleFunction<SignatureLibraries::QueryObjectFn>(crypt32, "CryptQueryObject");
    libs.msgGetParam = win32::moduleFunction<SignatureLibraries::MsgGetParamFn>(crypt32, "CryptMsgGetParam");
    libs.findCertificate =
        win32::moduleFunction<SignatureLibraries::FindCertificateFn>(crypt32, "CertFindCertificateInStore");
    libs.freeCertificate =
        win32::moduleFunction<SignatureLibraries::FreeCertificateFn>(crypt32, "CertFreeCertificateContext");
    libs.closeStore = win32::moduleFunction<SignatureLibraries::CloseStoreFn>(crypt32, "CertCloseStore");
    libs.msgClose = win32::moduleFunction<SignatureLibraries::MsgCloseFn>(crypt32, "CryptMsgClose");
    libs.verifyTrust = win32::moduleFunction<SignatureLibraries::VerifyTrustFn>(wintrust, "WinVerifyTrust");
    if (!libs.complete()) return fail("the system's code signature functions are missing");
    return libs;
}

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// The certificate of the signature's first signer (the leaf), or nothing
// when the file carries no embedded signature.
std::optional<std::string> signerCertificate(const SignatureLibraries& libs, const std::wstring& path) {
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    DWORD encoding = 0;
    DWORD content = 0;
    DWORD format = 0;
    // A failing query is taken as no embedded signature, whatever the reason. On success store and
    // message belong to this function and are closed at the end.
    if (!libs.queryObject(CERT_QUERY_OBJECT_FILE, path.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                          CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format, &store, &message, nullptr)) {
        return std::nullopt;
    }
    std::optional<std::string> signer;
    DWORD size = 0;
    // The first call has no buffer and only reports the size; the second fills a buffer of that
    // size. Index 0 is the first signer.
    if (libs.msgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) && size > 0) {
        std::string info(size, '\0');
        if (libs.msgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, info.data(), &size)) {
            // The buffer is used as a CERT_INFO structure, whose issuer and serial number pick the
            // matching certificate out of those in the store.
            const PCCERT_CONTEXT certificate =
                libs.findCertificate(store, kEncoding, 0, CERT_FIND_SUBJECT_CERT, info.data(), nullptr);
            if (certificate != nullptr) {
                // The bytes belong to the certificate context, so they are copied before it is
                // freed.
                signer.emplace(reinterpret_cast<const char*>(certificate->pbCertEncoded), certificate->cbCertEncoded);
                (void)libs.freeCertificate(certificate);
            }
        }
    }
    (void)libs.msgClose(message);
    (void)libs.closeStore(store, 0);
    // A signature whose signer cannot be found names nobody: it counts as
    // one that is there but not trusted.
    if (!signer) signer.emplace();
    return signer;
}

// The system's verdict on the file's Authenticode signature, from what this
// machine holds: no revocation lookup, no user interface.
bool trusted(const SignatureLibraries& libs, const std::wstring& path) {
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = path.c_str();
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE as the window tells WinVerifyTrust that no user is there to ask. The
    // verify call leaves state attached to data, so the second call must get the same structure
    // with the close action to free it; its result is dropped to keep the first verdict.
    const LONG verdict = libs.verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    (void)libs.verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // Zero is the one success value; any other code, whether for a bad digest or an untrusted
    // root, counts as not trusted.
    return verdict == 0;
}

}  // namespace

Result<CodeSignature> readCodeSignature(std::string_view path) {
    // A missing file must be an error here, because signerCertificate would report it as merely
    // unsigned.
    if (auto found = lookup(path); !found) return fail(found.error());
    auto libs = loadLibraries();
    if (!libs) return fail(libs.error());
    const std::wstring wide = win32::wide(path);
    std::optional<std::string> signer = signerCertificate(*libs, wide);
    if (!signer) return CodeSignature{};
    return CodeSignature{true, trusted(*libs, wide), *std::move(signer)};
}

}  // namespace ulmor::platform
