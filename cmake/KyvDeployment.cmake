# The community's hosts are fixed when the launcher is built. Each value is
# checked against the form the launcher relies on, so that a wrong value fails
# the configure step instead of producing a launcher that fetches from nowhere.

set(KYV_ALERT_PAGE_URL "https://www.morvale.example/alert" CACHE STRING
    "Address of the community's alert page (https, path /alert, no trailing /)")
set(KYV_DOWNLOAD_BASE_URL "https://download.morvale.example/" CACHE STRING
    "Main download base URL (https, ends in /)")
set(KYV_LIB_DOWNLOAD_BASE_URL "https://libs.morvale.example/" CACHE STRING
    "Second download base URL (https, ends in /)")
set(KYV_ORGANISATION_DOMAIN "morvale.example" CACHE STRING
    "The organisation's bare domain name (no scheme, no path, no /)")
set(KYV_DEFAULT_REALM_HOST "logon.morvale.example" CACHE STRING
    "Realm host read for a client entry that has none stored")
set(KYV_TRANSFER_TIMEOUT_MS "30000" CACHE STRING
    "Milliseconds without any data after which a download is abandoned")
set(KYV_LAUNCHER_ANSWER_TIMEOUT_MS "120000" CACHE STRING
    "Milliseconds the updater gives a new launcher to be answered by the download server")

set(_kyv_host "[A-Za-z0-9]([-A-Za-z0-9.]*[A-Za-z0-9])?(:[0-9]+)?")

function(kyv_require_form variable regex form)
    if(NOT "${${variable}}" MATCHES "^${regex}$")
        message(FATAL_ERROR
            "${variable} is \"${${variable}}\", but it must be ${form}.")
    endif()
endfunction()

kyv_require_form(KYV_ALERT_PAGE_URL "https://${_kyv_host}/alert"
    "an https URL whose path is /alert, without a trailing / (https://host/alert)")
kyv_require_form(KYV_DOWNLOAD_BASE_URL "https://${_kyv_host}/([^?#]*/)?"
    "an https URL that ends in / (https://host/)")
kyv_require_form(KYV_LIB_DOWNLOAD_BASE_URL "https://${_kyv_host}/([^?#]*/)?"
    "an https URL that ends in / (https://host/)")
kyv_require_form(KYV_ORGANISATION_DOMAIN "[A-Za-z0-9]([-A-Za-z0-9.]*[A-Za-z0-9])?"
    "a bare domain name without scheme, path or / (example.org)")
kyv_require_form(KYV_DEFAULT_REALM_HOST "[A-Za-z0-9]([-A-Za-z0-9.]*[A-Za-z0-9])?(:[0-9]+)?"
    "a host name without scheme, path or / (logon.example.org)")
kyv_require_form(KYV_TRANSFER_TIMEOUT_MS "[1-9][0-9]*"
    "a positive number of milliseconds")
kyv_require_form(KYV_LAUNCHER_ANSWER_TIMEOUT_MS "[1-9][0-9]*"
    "a positive number of milliseconds")
