// uuid: to be written.
