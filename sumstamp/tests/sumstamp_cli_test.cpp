// End-to-end tests of the sumstamp command line.
