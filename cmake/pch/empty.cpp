// Carrier for a precompiled header shared by the test programs.
