# cmake -DOPENSSL=<openssl> -DDIR=<dir> -DTEAM=<team> -DSIGNER=<name> -P MakeSigningKeys.cmake
#
# Makes, in DIR, a signing anchor (signing-anchor.pem / signing-anchor.key)
# unless one is there already, and a code-signing certificate <SIGNER>.pem /
# <SIGNER>.key issued by it with subject OU=<TEAM>. Keys are P-256, written
# readable by the owner only.
foreach(var OPENSSL DIR TEAM SIGNER)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "MakeSigningKeys: ${var} is required")
  endif()
endforeach()
if(NOT TEAM MATCHES "^[A-Za-z0-9._-]+$" OR NOT SIGNER MATCHES "^[A-Za-z0-9._-]+$")
  message(FATAL_ERROR "MakeSigningKeys: TEAM and SIGNER may hold only letters, digits, '.', '_' and '-'")
endif()
file(MAKE_DIRECTORY "${DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "MakeSigningKeys: '${ARGN}' failed (${rc}): ${err}")
  endif()
endfunction()

set(anchor "${DIR}/signing-anchor")
if(NOT EXISTS "${anchor}.pem")
  run(${OPENSSL} req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
      -keyout "${anchor}.key" -out "${anchor}.pem" -days 3650
      -subj "/O=Ombrix/CN=Code Signing Anchor ${TEAM}"
      -addext "basicConstraints=critical,CA:TRUE"
      -addext "keyUsage=critical,keyCertSign,cRLSign")
  file(CHMOD "${anchor}.key" PERMISSIONS OWNER_READ OWNER_WRITE)
endif()

set(signer "${DIR}/${SIGNER}")
file(WRITE "${signer}.ext"
  "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n")
run(${OPENSSL} req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes
    -keyout "${signer}.key" -out "${signer}.csr"
    -subj "/O=Ombrix/OU=${TEAM}/CN=Code Signer ${SIGNER}")
file(CHMOD "${signer}.key" PERMISSIONS OWNER_READ OWNER_WRITE)
run(${OPENSSL} x509 -req -in "${signer}.csr" -CA "${anchor}.pem" -CAkey "${anchor}.key"
    -days 3650 -extfile "${signer}.ext" -out "${signer}.pem")
file(REMOVE "${signer}.csr" "${signer}.ext")
