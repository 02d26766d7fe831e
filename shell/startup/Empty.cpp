// Start-up logic without Qt.
