# The update-signing key of a build and the ACL entry that trusts it.
#
# omvpn_update_signing_acl(<target> KEY <key.pem> ACL <file.acl>)
#   Makes an RSA key once (kept in the build tree, never committed) and
#   writes the ACL entry naming it as a trusted update signer under the
#   updater's authorisation tag. The application's bundle carries its entry
#   in Resources, where the updater looks for trusted signers; tests make
#   their own key for their own bundle.
set(OMVPN_UPDATE_SIGNING_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/make_update_signing_key.py CACHE INTERNAL "")
# The authorisation tag's words: Lumo2UpdateHandler's tag text.
set(OMVPN_UPDATE_AUTH_TAG omc services publisher software tavelo CACHE INTERNAL "")

function(omvpn_update_signing_acl target)
  cmake_parse_arguments(ARG "" "KEY;ACL" "" ${ARGN})
  set(kora2gen_dir ${PROJECT_SOURCE_DIR}/tests/kora2)
  add_custom_command(
    OUTPUT ${ARG_KEY} ${ARG_ACL}
    COMMAND /usr/bin/python3 ${OMVPN_UPDATE_SIGNING_SCRIPT} ${kora2gen_dir} ${ARG_KEY} ${ARG_ACL}
            ${OMVPN_UPDATE_AUTH_TAG}
    DEPENDS ${OMVPN_UPDATE_SIGNING_SCRIPT} ${kora2gen_dir}/kora2gen.py
    COMMENT "Making the update-signing key's ACL entry ${ARG_ACL}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${ARG_ACL})
endfunction()
