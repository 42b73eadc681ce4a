#!/bin/sh
# Stands in for the analytics service: runs until it is stopped.
exec sleep 3600
