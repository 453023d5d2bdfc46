target_link_libraries(db_wtest PRIVATE vendrola_db vendrola_sys)
target_compile_definitions(db_wtest PRIVATE DB_FIXTURES="Z:${CMAKE_SOURCE_DIR}/tests/fixtures/datapackets")
