# velnor_test_certificate(CERT cert.pem KEY key.pem)
# A self-signed certificate for 127.0.0.1, made once per build tree with openssl, for the
# loopback HTTPS servers of tests and the demo. Only a build that is told to trust it does; no
# key ever enters the repository.
function(velnor_test_certificate)
  cmake_parse_arguments(ARG "" "CERT;KEY" "" ${ARGN})
  if(NOT ARG_CERT OR NOT ARG_KEY)
    message(FATAL_ERROR "velnor_test_certificate needs CERT and KEY")
  endif()
  if(EXISTS ${ARG_CERT} AND EXISTS ${ARG_KEY})
    return()
  endif()
  find_program(VELNOR_OPENSSL openssl REQUIRED)
  get_filename_component(cert_dir ${ARG_CERT} DIRECTORY)
  get_filename_component(key_dir ${ARG_KEY} DIRECTORY)
  file(MAKE_DIRECTORY ${cert_dir} ${key_dir})
  execute_process(
    COMMAND ${VELNOR_OPENSSL} req -x509 -newkey rsa:2048 -nodes -days 3650 -subj /CN=127.0.0.1
            -addext subjectAltName=IP:127.0.0.1 -keyout ${ARG_KEY} -out ${ARG_CERT}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl could not make the test certificate ${ARG_CERT}: ${error}")
  endif()
endfunction()
