# cmake -DOPENSSL=<openssl> -DFILE=<file> -DIDENTIFIER=<id> -DVERSION=<v>
#       -DKEY=<signer key> -DCERT=<signer cert> [-DCHAIN=<intermediates>] -P SignFile.cmake
#
# Writes <FILE>.sig: a CMS SignedData (DER) with embedded content
# {"identifier":..,"version":..,"size":..,"sha256":..}, the size and the hash
# taken over the whole file.
foreach(var OPENSSL FILE IDENTIFIER VERSION KEY CERT)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "SignFile: ${var} is required")
  endif()
endforeach()
# Restricting the texts keeps the JSON well formed without an escaper.
if(NOT IDENTIFIER MATCHES "^[A-Za-z0-9._-]+$" OR NOT VERSION MATCHES "^[A-Za-z0-9._-]+$")
  message(FATAL_ERROR "SignFile: IDENTIFIER and VERSION may hold only letters, digits, '.', '_' and '-'")
endif()

file(SHA256 "${FILE}" hash)
file(SIZE "${FILE}" size)
set(payload "${FILE}.sig-content")
file(WRITE "${payload}" "{\"identifier\":\"${IDENTIFIER}\",\"version\":\"${VERSION}\",\"size\":${size},\"sha256\":\"${hash}\"}")
set(chain_args "")
if(DEFINED CHAIN AND NOT CHAIN STREQUAL "")
  set(chain_args -certfile "${CHAIN}")
endif()
execute_process(
  COMMAND ${OPENSSL} cms -sign -binary -nodetach -md sha256 -nosmimecap
          -in "${payload}" -signer "${CERT}" -inkey "${KEY}" ${chain_args}
          -outform DER -out "${FILE}.sig.tmp"
  RESULT_VARIABLE rc ERROR_VARIABLE err)
file(REMOVE "${payload}")
if(NOT rc EQUAL 0)
  file(REMOVE "${FILE}.sig.tmp")
  message(FATAL_ERROR "SignFile: signing ${FILE} failed (${rc}): ${err}")
endif()
file(RENAME "${FILE}.sig.tmp" "${FILE}.sig")
