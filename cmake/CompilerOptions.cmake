# Compiler options per front end: GCC and Clang take GNU-style flags; MSVC
# and clang-cl take cl-style ones.

# Floating point that rounds every step exactly as the source writes it: no
# fused multiply-add (contraction) and no fast math, on every compiler. A
# compiler that cannot promise it is refused rather than allowed to fuse.
function(brelvan_exact_floating_point target)
  if(MSVC)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")  # clang-cl
      target_compile_options(${target} PUBLIC /fp:precise /clang:-ffp-contract=off)
    elseif(MSVC_VERSION LESS 1930)
      # Before Visual Studio 2022, /fp:precise allowed contractions.
      message(FATAL_ERROR "Brelvan needs MSVC 19.30 (Visual Studio 2022) or newer")
    else()
      target_compile_options(${target} PUBLIC /fp:precise)  # contraction stays off without /fp:contract
    endif()
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PUBLIC -ffp-contract=off -fno-fast-math)
  else()
    message(FATAL_ERROR "No known way to turn off floating-point contraction for ${CMAKE_CXX_COMPILER_ID}")
  endif()
endfunction()

option(BRELVAN_WERROR "Treat compiler warnings as errors" OFF)

# The warnings the project's own code is kept free of.
function(brelvan_warnings target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${BRELVAN_WERROR}>:/WX>)
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion
      $<$<BOOL:${BRELVAN_WERROR}>:-Werror>)
  endif()
endfunction()
