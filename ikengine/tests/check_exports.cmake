# Fails unless every function of the hand IK library's C interface is an unmangled dynamic symbol.
execute_process(COMMAND nm -D --defined-only ${LIBRARY} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm -D failed on ${LIBRARY}")
endif()
foreach(name IN ITEMS
    tv_ik_create tv_ik_create_from_toml tv_ik_create_from_profile tv_ik_destroy tv_ik_feed tv_ik_step
    tv_ik_get_result tv_ik_skeleton_poses tv_ik_world_poses_to_root tv_ik_viz_targets tv_ik_viz_forearm
    tv_ik_diag_fk tv_ik_set_pinch_enabled tv_ik_get_pinch_enabled tv_ik_set_finger_disturbed
    tv_ik_set_iteration_cap tv_ik_set_base_heading_trim_deg tv_ik_get_base_heading_trim_deg
    tv_ik_get_disturb_tuning tv_ik_reset_continuous_state tv_ik_test_poke_continuous
    tv_ik_test_read_continuous tv_ik_read_profile tv_ik_write_profile tv_ik_version tv_ik_build_time
    tv_ik_abi_version tv_ik_embedded_seed_toml tv_ik_embedded_axmap_json tv_ik_omp_pin_anchor)
  if(NOT symbols MATCHES " T ${name}\n")
    message(FATAL_ERROR "not exported: ${name}")
  endif()
endforeach()
message(STATUS "all 30 tv_ik_ functions exported")
