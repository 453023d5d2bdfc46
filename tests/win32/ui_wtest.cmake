target_link_libraries(ui_wtest PRIVATE vendrola_ui vendrola_db)
target_sources(ui_wtest PRIVATE ${VENDROLA_UI_MANIFEST_RC})
